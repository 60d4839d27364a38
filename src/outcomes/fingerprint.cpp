#include "outcomes/fingerprint.hpp"

#include "text/hex.hpp"

namespace outcomes {

std::string requestFingerprint(std::string_view operacion, std::string_view body) {
  std::string hashed;
  hashed.reserve(operacion.size() + 1 + body.size());
  hashed.append(operacion).append("\n").append(body);
  const std::array<std::uint8_t, 32> digest = sha256(hashed);
  std::string hex;
  text::appendHex(hex, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return hex;
}

}  // namespace outcomes
