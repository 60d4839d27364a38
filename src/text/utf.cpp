#include "text/utf.hpp"

namespace text {

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t nextCodePoint(std::string_view utf8, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu);
  at += length;
  return c;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char byte : utf8)
    if (!isUtf8ContinuationByte(byte)) units += (static_cast<unsigned char>(byte) & 0xF8u) == 0xF0u ? 2 : 1;
  return units;
}

namespace {

// The length of the well-formed sequence at the start of bytes, 0 when none starts there (the
// ranges of the Unicode Standard's table 3-7).
std::size_t wellFormedSequenceLength(std::string_view bytes) {
  const auto byteAt = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lowest = 0x80;
  unsigned char highest = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (byteAt(1) < lowest || byteAt(1) > highest) return 0;
  for (std::size_t at = 2; at < length; ++at)
    if (!isUtf8ContinuationByte(bytes[at])) return 0;
  return length;
}

}  // namespace

std::string wellFormedUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = wellFormedSequenceLength(bytes);
    if (length == 0) {
      appendUtf8(text, kReplacementCharacter);
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

}  // namespace text
