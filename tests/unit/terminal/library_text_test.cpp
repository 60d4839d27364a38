// A request value as the payment library takes a text.
#include "terminal/library_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(LibraryText, KeepsTheBytesAndAddsOneZero) {
  for (std::string_view text : {std::string_view("12.50"), std::string_view(" a b "), std::string_view("\xFF\xC3\xB3\x01"),
                                std::string_view("")}) {
    terminal::LibraryText converted(text);
    ASSERT_NE(converted.get(), nullptr);
    EXPECT_NE(static_cast<const void*>(converted.get()), static_cast<const void*>(text.data()));
    EXPECT_EQ(std::string_view(converted.get(), text.size() + 1), std::string(text) + '\0');
  }
}

TEST(LibraryText, TextHoldingAZeroByteIsANullPointer) {
  using namespace std::string_view_literals;
  for (std::string_view text : {"\0"sv, "a\0b"sv, "abc\0"sv}) EXPECT_EQ(terminal::LibraryText(text).get(), nullptr);
}

}  // namespace
