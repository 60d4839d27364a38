// ASCII letter case: only A-Z fold, whatever the locale, and bytes beyond ASCII stay as they are.
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, OnlyAsciiLettersFold) {
  EXPECT_EQ(text::asciiLowered("HTTPS://POS.Example.COM:8080/"), "https://pos.example.com:8080/");
  // Latin-1 and UTF-8 bytes of capitals stay: a locale's tolower could change them.
  EXPECT_EQ(text::asciiLowered("\xC9\xC3\x89[@]"), "\xC9\xC3\x89[@]");
}

TEST(Ascii, EqualityIgnoringCase) {
  EXPECT_TRUE(text::equalsIgnoringAsciiCase("Idempotency-Key", "idempotency-KEY"));
  EXPECT_TRUE(text::equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("chunked", "chunked "));
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(text::equalsIgnoringAsciiCase("[", "{"));
}

}  // namespace
