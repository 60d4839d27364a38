#include "operations/trim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text/utf.hpp"

namespace {

using namespace std::string_literals;

std::string utf8(char32_t c) {
  std::string out;
  text::appendUtf8(out, c);
  return out;
}

// The Unicode White_Space property.
const std::vector<char32_t> whiteSpace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool isWhiteSpace(char32_t c) {
  return std::find(whiteSpace.begin(), whiteSpace.end(), c) != whiteSpace.end();
}

TEST(Trim, EveryWhiteSpaceCharacterGoesAtBothEndsAndStaysInside) {
  for (char32_t c : whiteSpace) {
    const std::string space = utf8(c);
    EXPECT_EQ(operations::trimWhiteSpace(space + space + "a" + space + "b" + space), "a" + space + "b")
        << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(operations::trimWhiteSpace(space), "") << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Every White_Space character lies in the first plane.
TEST(Trim, OnlyWhiteSpaceCharactersAreTrimmed) {
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(c);
    if (operations::trimWhiteSpace(text).empty() != isWhiteSpace(c))
      ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

struct TrimCase {
  const char* label;
  std::string text;
  std::string trimmed;
};

TEST(Trim, Cases) {
  const std::vector<TrimCase> cases = {
      {"empty", "", ""},
      {"nothing to trim", "12.50", "12.50"},
      {"mixed white space", " \t\r\n\xC2\xA0\xE3\x80\x80 12 50 \xE3\x80\x80\n", "12 50"},
      {"NUL stays", "\0 a \0"s, "\0 a \0"s},
      {"NUL inside spaces", " \0 "s, "\0"s},
      {"other controls stay", "\x1C\x1F\x7F", "\x1C\x1F\x7F"},
      {"zero-width space stays", " \xE2\x80\x8B ", "\xE2\x80\x8B"},
      {"byte-order mark stays", "\xEF\xBB\xBF ", "\xEF\xBB\xBF"},
      {"invalid bytes stay", " \x80 \xE2\x80", "\x80 \xE2\x80"},
      {"dangling lead before space", "\xE2 ", "\xE2"}};
  for (const TrimCase& c : cases) EXPECT_EQ(operations::trimWhiteSpace(c.text), c.trimmed) << c.label;
}

}  // namespace
