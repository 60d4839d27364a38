// UTF-8 and UTF-16 forms of code points at each length, and surrogate pairs.
#include "text/utf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CodePoint {
  char32_t value;
  std::string utf8;
  std::u16string utf16;
};

const CodePoint codePoints[] = {
    {U'A', "A", u"A"},
    {0xE9, "\xC3\xA9", u"\u00E9"},
    {0x20AC, "\xE2\x82\xAC", u"\u20AC"},
    {0xFFFD, "\xEF\xBF\xBD", u"\uFFFD"},
    {0x1F4B3, "\xF0\x9F\x92\xB3", u"\U0001F4B3"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

TEST(Utf, EachLengthBothWays) {
  for (const CodePoint& c : codePoints) {
    std::string utf8;
    text::appendUtf8(utf8, c.value);
    EXPECT_EQ(utf8, c.utf8) << static_cast<unsigned long>(c.value);
    std::size_t at = 0;
    EXPECT_EQ(text::nextCodePoint(c.utf8, at), c.value);
    EXPECT_EQ(at, c.utf8.size());
    EXPECT_EQ(text::utf16FromUtf8<std::u16string>(c.utf8), c.utf16);
    EXPECT_EQ(text::utf16Length(c.utf8), c.utf16.size());
  }
}

TEST(Utf, AWholeTextInOtherUnitTypes) {
  const std::string utf8 = "a\xC3\xA9\xF0\x9F\x92\xB3z";
  EXPECT_EQ(text::utf16FromUtf8<std::vector<std::uint16_t>>(utf8),
            (std::vector<std::uint16_t>{'a', 0xE9, 0xD83D, 0xDCB3, 'z'}));
  EXPECT_EQ(text::utf16Length(utf8), 5u);
}

TEST(Utf, SurrogatePairs) {
  EXPECT_TRUE(text::isHighSurrogate(0xD800) && text::isHighSurrogate(0xDBFF));
  EXPECT_TRUE(text::isLowSurrogate(0xDC00) && text::isLowSurrogate(0xDFFF));
  EXPECT_FALSE(text::isSurrogate(0xD7FF) || text::isSurrogate(0xE000));
  EXPECT_EQ(text::fromSurrogatePair(0xD83D, 0xDCB3), char32_t{0x1F4B3});
  EXPECT_EQ(text::fromSurrogatePair(0xDBFF, 0xDFFF), char32_t{0x10FFFF});
}

}  // namespace

TEST(Utf, BytesFromOutsideBecomeWellFormed) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + replacement + "b"},
      {"\xC3", replacement},                                  // cut short at the end
      {"\xE2\x82z", replacement + replacement + "z"},        // cut short before a letter
      {"\xC0\xAF", replacement + replacement},               // an overlong form
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
      {"\x80", replacement},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(text::wellFormedUtf8(bytes), expected) << bytes;
}

