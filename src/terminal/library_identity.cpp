/*
 * Works out where a loaded library came from and words it for the log, from plain strings and
 * numbers without asking the system. originOf cuts the file name off the path and compares the
 * folder with the searched ones; loadRecord joins path, version and origin into one line.
 */
#include "terminal/library_identity.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/windows_path.hpp"

namespace terminal {
namespace {

// Turns "C:\" into "C:", which is also what folderOf gives for "C:\x.dll", so a drive's root
// compares equal.
std::string_view withoutTrailingSeparators(std::string_view folder) {
  while (!folder.empty() && text::isWindowsSeparator(folder.back())) folder.remove_suffix(1);
  return folder;
}

// Windows folder names ignore letter case; "/" and "\" both separate.
bool sameFolder(std::string_view a, std::string_view b) {
  a = withoutTrailingSeparators(a);
  b = withoutTrailingSeparators(b);
  auto same = [](char x, char y) {
    if (text::isWindowsSeparator(x) && text::isWindowsSeparator(y)) return true;
    return text::asciiLower(x) == text::asciiLower(y);
  };
  // Two empty folders do not match; otherwise a path with no separator would match a searched
  // folder that was left empty.
  return !a.empty() && std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

std::string_view originText(LibraryOrigin origin) {
  switch (origin) {
    case LibraryOrigin::windowsFolder:
      return ", found in the Windows folder, not in the program's folder or the system folder";
    case LibraryOrigin::pathVariable:
      return ", found through PATH, not in the program's folder or the system folder";
    default:
      return "";
  }
}

}  // namespace

// Takes 0x00020005 and 0x0001000A to {2, 5, 1, 10}: the upper half of each word comes first.
FileVersion fileVersionFromWords(std::uint32_t mostSignificant, std::uint32_t leastSignificant) {
  auto high = [](std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); };
  auto low = [](std::uint32_t word) { return static_cast<std::uint16_t>(word & 0xFFFFu); };
  return {high(mostSignificant), low(mostSignificant), high(leastSignificant), low(leastSignificant)};
}

std::string versionText(const std::optional<FileVersion>& version) {
  if (!version) return "no version";
  std::string text;
  for (std::uint16_t part : *version) text += (text.empty() ? "" : ".") + std::to_string(part);
  return text;
}

std::string_view folderOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view() : path.substr(0, separator);
}

LibraryOrigin originOf(std::string_view libraryPath, const SearchFolders& searched) {
  if (libraryPath.empty()) return LibraryOrigin::unknown;
  const std::string_view folder = folderOf(libraryPath);
  // The first match wins, so a folder that fills two of these roles counts as the earlier one;
  // what matches none is put down to PATH.
  if (sameFolder(folder, searched.program)) return LibraryOrigin::programFolder;
  if (sameFolder(folder, searched.system)) return LibraryOrigin::systemFolder;
  if (sameFolder(folder, searched.windows)) return LibraryOrigin::windowsFolder;
  return LibraryOrigin::pathVariable;
}

std::string loadRecord(std::string_view fileName, const LoadedLibrary& library) {
  std::string record(fileName);
  record += " loaded from ";
  record += library.path.empty() ? "an unknown path" : library.path;
  // Without a version the record reads ", no version", since versionText supplies those words
  // itself.
  record += library.version ? ", version " : ", ";
  record += versionText(library.version);
  record += originText(library.origin);
  if (library.simulator) record += ", the terminal simulator, not the maker's library";
  return record;
}

}  // namespace terminal
