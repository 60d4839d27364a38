#pragma once
// The notification area's limit on a tooltip: 127 UTF-16 units.
#include <cstddef>
#include <string_view>

namespace tray {

inline constexpr std::size_t kTooltipUnits = 127;

// How many of the first units of a UTF-16 text fit in maxUnits: all of them when the text is short
// enough, else maxUnits, or one fewer where the cut would split a surrogate pair.
template <class Unit>
std::size_t fittingUtf16Length(std::basic_string_view<Unit> text, std::size_t maxUnits) {
  if (text.size() <= maxUnits) return text.size();
  auto isHigh = [](Unit unit) { return (static_cast<unsigned>(unit) & 0xFC00u) == 0xD800u; };
  auto isLow = [](Unit unit) { return (static_cast<unsigned>(unit) & 0xFC00u) == 0xDC00u; };
  if (maxUnits > 0 && isHigh(text[maxUnits - 1]) && isLow(text[maxUnits])) return maxUnits - 1;
  return maxUnits;
}

}  // namespace tray
