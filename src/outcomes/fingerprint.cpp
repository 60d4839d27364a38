#include "outcomes/fingerprint.hpp"

#include "text/hex.hpp"

namespace outcomes {
namespace {

std::string routeAndBody(std::string_view operacion, std::string_view body) {
  std::string hashed;
  hashed.reserve(operacion.size() + 1 + body.size());
  hashed.append(operacion).append("\n").append(body);
  return hashed;
}

std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::string hex;
  text::appendHex(hex, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return hex;
}

}  // namespace

FingerprintSecret::FingerprintSecret(const Bytes& bytes)
    : bytes_(bytes),
      name_(hexOf(sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))).substr(0, 8)) {}

std::string FingerprintSecret::fingerprint(std::string_view operacion, std::string_view body) const {
  return hexOf(hmacSha256(bytes_, routeAndBody(operacion, body)));
}

std::string plainFingerprint(std::string_view operacion, std::string_view body) {
  return hexOf(sha256(routeAndBody(operacion, body)));
}

}  // namespace outcomes
