#include "operations/fingerprint.hpp"

namespace operations {

std::string requestFingerprint(std::string_view operacion, std::string_view body) {
  std::string hashed;
  hashed.reserve(operacion.size() + 1 + body.size());
  hashed.append(operacion).append("\n").append(body);
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : sha256(hashed)) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

}  // namespace operations
