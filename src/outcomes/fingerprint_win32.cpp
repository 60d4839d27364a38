#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

#include "outcomes/fingerprint.hpp"
#include "win32/handles.hpp"

namespace outcomes {
namespace {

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
  win32::UniqueAlgorithmProvider algorithm;
  check(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, flags),
        "BCryptOpenAlgorithmProvider");
  win32::UniqueHash hash;
  check(::BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, const_cast<PUCHAR>(key.data()),
                           static_cast<ULONG>(key.size()), 0),
        "BCryptCreateHash");
  std::array<std::uint8_t, 32> result;
  check(::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(bytes.size()), 0),
        "BCryptHashData");
  check(::BCryptFinishHash(hash.get(), result.data(), static_cast<ULONG>(result.size()), 0), "BCryptFinishHash");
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
