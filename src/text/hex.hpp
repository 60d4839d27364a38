#pragma once
// Hexadecimal digits in and out.
#include <string>
#include <string_view>

namespace text {

// The value of a hexadecimal digit, either case; -1 for any other byte.
int hexDigitValue(char c);

enum class HexCase { lower, upper };

// Appends each byte as two hexadecimal digits, the high one first.
void appendHex(std::string& out, std::string_view bytes, HexCase letters = HexCase::lower);

}  // namespace text
