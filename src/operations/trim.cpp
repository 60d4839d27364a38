#include "operations/trim.hpp"

#include <array>
#include <cstddef>

namespace operations {
namespace {

// The White_Space characters beyond ASCII, as UTF-8. A lead byte never occurs inside another
// character, so a match at either end of a text is always a whole character.
constexpr std::array<std::string_view, 19> wideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that text starts with, 0 if none.
std::size_t leadingWhiteSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiWhiteSpace(text.front())) return 1;
  for (std::string_view space : wideWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingWhiteSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiWhiteSpace(text.back())) return 1;
  for (std::string_view space : wideWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  while (std::size_t length = leadingWhiteSpaceLength(text)) text.remove_prefix(length);
  while (std::size_t length = trailingWhiteSpaceLength(text)) text.remove_suffix(length);
  return text;
}

}  // namespace operations
