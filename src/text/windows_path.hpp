#pragma once
// The parts of a Windows path that do not depend on the system: either separator, drives and
// shares, the last component.
#include <cstddef>
#include <string_view>

namespace text {

constexpr bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of a leading volume: "C:" or "\\server\share"; 0 when there is none.
std::size_t windowsVolumeLength(std::string_view path);

// What follows the last separator ("C:\a\b.exe" -> "b.exe"); the whole path without one.
std::string_view lastPathComponent(std::string_view path);

}  // namespace text
