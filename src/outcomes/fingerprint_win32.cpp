#include <windows.h>

#include <bcrypt.h>

#include <memory>
#include <new>

#include "outcomes/fingerprint.hpp"

namespace outcomes {
namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};

}  // namespace

// Windows 7 and later have SHA-256 in CNG; failures there are out of memory in practice.
std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    throw std::bad_alloc();
  const std::unique_ptr<void, AlgorithmCloser> ownedAlgorithm(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) throw std::bad_alloc();
  const std::unique_ptr<void, HashDestroyer> ownedHash(hash);
  std::array<std::uint8_t, 32> digest;
  if (!BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                       static_cast<ULONG>(bytes.size()), 0)) ||
      !BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw std::bad_alloc();
  return digest;
}

}  // namespace outcomes
