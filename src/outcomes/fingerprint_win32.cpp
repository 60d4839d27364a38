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

std::string statusText(NTSTATUS status, const char* call) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed with NTSTATUS 0x%08lX", call, static_cast<unsigned long>(status));
  return text;
}

// Ends the request that needed the hash; its log then names the call and its status.
void check(NTSTATUS status, const char* call) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(statusText(status, call));
}

// SHA-256 of the bytes, keyed (HMAC) when a key is given. Windows 7 and later have both in CNG.
std::array<std::uint8_t, 32> digest(std::span<const std::uint8_t> key, std::string_view bytes, ULONG flags) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  check(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, flags),
        "BCryptOpenAlgorithmProvider");
  const std::unique_ptr<void, AlgorithmCloser> ownedAlgorithm(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  check(::BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()),
                           0),
        "BCryptCreateHash");
  const std::unique_ptr<void, HashDestroyer> ownedHash(hash);
  std::array<std::uint8_t, 32> result;
  check(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(bytes.size()), 0),
        "BCryptHashData");
  check(::BCryptFinishHash(hash, result.data(), static_cast<ULONG>(result.size()), 0), "BCryptFinishHash");
  return result;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) { return digest({}, bytes, 0); }

std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key, std::string_view bytes) {
  return digest(key, bytes, BCRYPT_ALG_HANDLE_HMAC_FLAG);
}

bool randomBytes(std::span<std::uint8_t> bytes, std::string& error) {
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (BCRYPT_SUCCESS(status)) return true;
  error = statusText(status, "BCryptGenRandom");
  return false;
}

}  // namespace outcomes
