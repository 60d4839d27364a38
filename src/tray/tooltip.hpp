#pragma once
// The notification area's limit on a tooltip: 127 UTF-16 units, and fitting texts into it.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/utf.hpp"

namespace tray {

inline constexpr std::size_t kTooltipUnits = 127;

// How many of the first units of a UTF-16 text fit in maxUnits: all of them when the text is short
// enough, else maxUnits, or one fewer where the cut would split a surrogate pair.
template <class Unit>
std::size_t fittingUtf16Length(std::basic_string_view<Unit> text, std::size_t maxUnits) {
  if (text.size() <= maxUnits) return text.size();
  auto unit = [&text](std::size_t i) { return static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i])); };
  if (maxUnits > 0 && text::isHighSurrogate(unit(maxUnits - 1)) && text::isLowSurrogate(unit(maxUnits)))
    return maxUnits - 1;
  return maxUnits;
}

// A UTF-8 text in at most maxUnits UTF-16 units: a longer one keeps its beginning, cut between
// characters, with "…" at the end. Empty when not even "…" fits.
std::string shortenedText(std::string_view text, std::size_t maxUnits);

// A folder's UTF-8 name in at most maxUnits UTF-16 units. A longer one keeps its root ("C:\") and
// the end of the name, whole folder names where one fits, with "…" in place of the middle:
// "C:\…\Zelka\lib". Empty when not even "…" fits.
std::string shortenedFolder(std::string_view folder, std::size_t maxUnits);

}  // namespace tray
