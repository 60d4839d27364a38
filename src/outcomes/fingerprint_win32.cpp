#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "outcomes/fingerprint.hpp"

namespace outcomes {
namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};

// Ends the request that needed the hash; its log then names the call and its status.
void check(NTSTATUS status, const char* call) {
  if (BCRYPT_SUCCESS(status)) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s failed with NTSTATUS 0x%08lX", call, static_cast<unsigned long>(status));
  throw std::runtime_error(text);
}

}  // namespace

// Windows 7 and later have SHA-256 in CNG.
std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  check(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0), "BCryptOpenAlgorithmProvider");
  const std::unique_ptr<void, AlgorithmCloser> ownedAlgorithm(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  check(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
  const std::unique_ptr<void, HashDestroyer> ownedHash(hash);
  std::array<std::uint8_t, 32> digest;
  check(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(bytes.size()), 0),
        "BCryptHashData");
  check(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
  return digest;
}

}  // namespace outcomes
