/*
 * Turns UTF-16 units from the library into the little-endian bytes of an answer body. The text
 * ends at the first zero unit. Text without surrogates is copied as one block; text with any goes
 * unit by unit, so that valid pairs are kept and unpaired ones replaced.
 */
#include "api/result_body.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace api {
namespace {

// U+FFFD three times in UTF-16LE: one unpaired unit of 2 bytes becomes 6, so the output can
// outgrow the 2 bytes per unit reserved for it.
constexpr std::string_view unpairedSurrogateBytes = "\xFD\xFF\xFD\xFF\xFD\xFF";

bool isSurrogate(std::uint16_t unit) { return (unit & 0xF800) == 0xD800; }
bool isHighSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool isLowSurrogate(std::uint16_t unit) { return (unit & 0xFC00) == 0xDC00; }

void appendLittleEndian(std::string& out, std::uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

void copyLittleEndian(char* out, const std::uint16_t* units, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, units, count * 2);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<char>(units[i] & 0xFF);
      out[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
  }
}

std::string withUnpairedSurrogatesReplaced(const std::uint16_t* units, std::size_t count) {
  std::string body;
  body.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = units[i];
    if (!isSurrogate(unit)) {
      appendLittleEndian(body, unit);
    } else if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
      appendLittleEndian(body, unit);
      appendLittleEndian(body, units[++i]);
    } else {
      body += unpairedSurrogateBytes;
    }
  }
  return body;
}

}  // namespace

// Without a zero unit the search stops at count and the whole buffer is text; a leading zero gives
// an empty body.
std::string resultBody(const std::uint16_t* units, std::size_t count) {
  const std::size_t length = static_cast<std::size_t>(std::find(units, units + count, 0) - units);
  if (length == 0) return {};
  if (std::any_of(units, units + length, isSurrogate)) {
    return withUnpairedSurrogatesReplaced(units, length);
  }
  std::string body(length * 2, '\0');
  copyLittleEndian(body.data(), units, length);
  return body;
}

}  // namespace api
