#pragma once
// ASCII letter case, the same whatever the locale: protocol names and Windows folder names compare
// this way.
#include <string>
#include <string_view>

namespace text {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowered(std::string_view text);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace text
