#include "tray/tooltip.hpp"

namespace tray {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // one UTF-16 unit

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }
bool startsFourByteCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xF8u) == 0xF0u; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\", "\\server\": up to the first separator that follows a name.
std::string_view rootOf(std::string_view folder) {
  for (std::size_t i = 1; i < folder.size(); ++i)
    if (isSeparator(folder[i]) && !isSeparator(folder[i - 1])) return folder.substr(0, i + 1);
  return {};
}

// The longest end of the text, cut between characters, that takes at most maxUnits units.
std::string_view fittingEnd(std::string_view text, std::size_t maxUnits) {
  std::size_t start = text.size();
  std::size_t units = 0;
  while (start > 0) {
    std::size_t character = start - 1;
    while (character > 0 && isContinuationByte(text[character])) --character;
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
    while (next < text.size() && isContinuationByte(text[next])) ++next;
    const std::size_t characterUnits = startsFourByteCharacter(text[end]) ? 2 : 1;
    if (units + characterUnits > maxUnits) break;
    units += characterUnits;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (char byte : utf8)
    if (!isContinuationByte(byte)) units += startsFourByteCharacter(byte) ? 2 : 1;
  return units;
}

std::string shortenedText(std::string_view text, std::size_t maxUnits) {
  if (utf16Units(text) <= maxUnits) return std::string(text);
  if (maxUnits == 0) return {};
  return std::string(fittingStart(text, maxUnits - 1)) + std::string(kEllipsis);
}

std::string shortenedFolder(std::string_view folder, std::size_t maxUnits) {
  if (utf16Units(folder) <= maxUnits) return std::string(folder);
  if (maxUnits == 0) return {};
  std::string_view root = rootOf(folder);
  // The root only when something of the end still fits beside it.
  if (utf16Units(root) + 2 > maxUnits) root = {};
  std::string_view end = fittingEnd(folder.substr(root.size()), maxUnits - utf16Units(root) - 1);
  // From a separator on, so that no folder name shows in part, unless not even the last one fits.
  if (std::size_t separator = end.find_first_of("\\/"); separator != std::string_view::npos)
    end.remove_prefix(separator);
  return std::string(root) + std::string(kEllipsis) + std::string(end);
}

}  // namespace tray
