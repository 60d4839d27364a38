#pragma once
// UTF-8 and UTF-16 as the program reads and writes them: surrogates, one code point in either
// form, and well-formed UTF-8 as UTF-16.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr char32_t fromSurrogatePair(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

constexpr bool isUtf8ContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

// Appends the UTF-8 form of c, a Unicode scalar value.
void appendUtf8(std::string& out, char32_t c);

// Appends the UTF-16 units of c, a Unicode scalar value (a surrogate pair beyond U+FFFF), to any
// container of 16-bit units.
template <class Units>
void appendUtf16(Units& out, char32_t c) {
  using Unit = typename Units::value_type;
  if (c < 0x10000) {
    out.push_back(static_cast<Unit>(c));
  } else {
    out.push_back(static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
}

// The code point that starts at `at` in well-formed UTF-8 (text that a JSON reader has checked, or
// our own), and moves `at` past it.
char32_t nextCodePoint(std::string_view utf8, std::size_t& at);

// Well-formed UTF-8 as UTF-16 units, in any container of 16-bit units.
template <class Units>
Units utf16FromUtf8(std::string_view utf8) {
  Units units;
  units.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) appendUtf16(units, nextCodePoint(utf8, at));
  return units;
}

// How many UTF-16 units a well-formed UTF-8 text takes: one per character, two beyond U+FFFF.
std::size_t utf16Length(std::string_view utf8);

// Bytes from outside (a header's value) as well-formed UTF-8: each byte that does not begin a whole
// well-formed sequence becomes U+FFFD, the rest is kept.
std::string wellFormedUtf8(std::string_view bytes);

}  // namespace text
