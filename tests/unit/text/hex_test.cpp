// Hexadecimal digits read in either case and written in the case asked for.
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Hex, DigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(text::hexDigitValue(digits[i]), values[i]) << digits[i];
  for (char other : std::string("gG/:@`\0 \xFF", 10)) EXPECT_EQ(text::hexDigitValue(other), -1) << int(other);
}

TEST(Hex, BytesAsTwoDigitsEach) {
  const std::string bytes("\x00\x0F\xA5\xFF", 4);
  std::string lower = "x";
  text::appendHex(lower, bytes);
  EXPECT_EQ(lower, "x000fa5ff");
  std::string upper;
  text::appendHex(upper, bytes, text::HexCase::upper);
  EXPECT_EQ(upper, "000FA5FF");
}

}  // namespace
