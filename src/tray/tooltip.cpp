#include "tray/tooltip.hpp"

#include "text/utf.hpp"
#include "text/windows_path.hpp"

namespace tray {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // one UTF-16 unit

bool startsFourByteCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xF8u) == 0xF0u; }

// What a shortened folder keeps of its beginning: "C:\", "\\server\", up to the first separator
// that follows a name.
std::string_view firstElement(std::string_view folder) {
  for (std::size_t i = 1; i < folder.size(); ++i)
    if (text::isWindowsSeparator(folder[i]) && !text::isWindowsSeparator(folder[i - 1])) return folder.substr(0, i + 1);
  return {};
}

// The longest end of the text, cut between characters, that takes at most maxUnits units.
std::string_view fittingEnd(std::string_view text, std::size_t maxUnits) {
  std::size_t start = text.size();
  std::size_t units = 0;
  while (start > 0) {
    std::size_t character = start - 1;
    while (character > 0 && text::isUtf8ContinuationByte(text[character])) --character;
    const std::size_t characterUnits = startsFourByteCharacter(text[character]) ? 2 : 1;
    if (units + characterUnits > maxUnits) break;
    units += characterUnits;
    start = character;
  }
  return text.substr(start);
}

// The longest beginning of the text, cut between characters, that takes at most maxUnits units.
std::string_view fittingStart(std::string_view text, std::size_t maxUnits) {
  std::size_t end = 0;
  std::size_t units = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && text::isUtf8ContinuationByte(text[next])) ++next;
    const std::size_t characterUnits = startsFourByteCharacter(text[end]) ? 2 : 1;
    if (units + characterUnits > maxUnits) break;
    units += characterUnits;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string shortenedText(std::string_view text, std::size_t maxUnits) {
  if (text::utf16Length(text) <= maxUnits) return std::string(text);
  if (maxUnits == 0) return {};
  return std::string(fittingStart(text, maxUnits - 1)) + std::string(kEllipsis);
}

std::string shortenedFolder(std::string_view folder, std::size_t maxUnits) {
  if (text::utf16Length(folder) <= maxUnits) return std::string(folder);
  if (maxUnits == 0) return {};
  std::string_view root = firstElement(folder);
  // The root only when something of the end still fits beside it.
  if (text::utf16Length(root) + 2 > maxUnits) root = {};
  std::string_view end = fittingEnd(folder.substr(root.size()), maxUnits - text::utf16Length(root) - 1);
  // From a separator on, so that no folder name shows in part, unless not even the last one fits.
  if (std::size_t separator = end.find_first_of("\\/"); separator != std::string_view::npos)
    end.remove_prefix(separator);
  return std::string(root) + std::string(kEllipsis) + std::string(end);
}

}  // namespace tray
