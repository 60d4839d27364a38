#pragma once
// The fingerprint of a request (huella): HMAC-SHA-256 of its route, a line end and its body bytes,
// keyed with a random secret of this program's, in lowercase hexadecimal. Two requests with one
// idempotency key are the same request when theirs match. The body of a start holds the signing key
// (firma): without the secret, a fingerprint would let anyone who sees it guess a short one offline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace outcomes {

class FingerprintSecret {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  explicit FingerprintSecret(const Bytes& bytes);

  std::string fingerprint(std::string_view operacion, std::string_view body) const;
  // The first 8 hexadecimal digits of the secret's SHA-256: tells two secrets apart, and gives away
  // nothing of a random one. Recorded beside each fingerprint (id_secreto).
  const std::string& name() const { return name_; }

 private:
  Bytes bytes_;
  std::string name_;
};

// The fingerprint that lines written before fingerprints were keyed hold: plain SHA-256.
std::string plainFingerprint(std::string_view operacion, std::string_view body);

// From the system's own implementations.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key, std::string_view bytes);
// Fills the bytes from the system's random source; false and the reason when it cannot.
[[nodiscard]] bool randomBytes(std::span<std::uint8_t> bytes, std::string& error);

}  // namespace outcomes
