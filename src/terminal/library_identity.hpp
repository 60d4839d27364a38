#pragma once
// Which payment library was loaded: its file, its version, where the search found it and whether it
// is our own simulator. Portable; the system's side gathers the facts (library_system.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

// The four parts of a version resource's file version, most significant first.
using FileVersion = std::array<std::uint16_t, 4>;

// From the two 32-bit words of a version resource (VS_FIXEDFILEINFO's dwFileVersionMS and LS).
FileVersion fileVersionFromWords(std::uint32_t mostSignificant, std::uint32_t leastSignificant);

// "a.b.c.d", or "no version" for a library without a version resource.
std::string versionText(const std::optional<FileVersion>& version);

// The folders the library search looks in before PATH, in its order (UTF-8).
struct SearchFolders {
  std::string program;
  std::string system;
  std::string windows;
};

// Where the search found the library. Only the program's folder and the system folder are where a
// library is put on purpose; the Windows folder and PATH hold whatever other software left there.
enum class LibraryOrigin { programFolder, systemFolder, windowsFolder, pathVariable, unknown };

// The folder of a path, without its last separator ("C:\a\b.dll" -> "C:\a"); empty without one.
std::string_view folderOf(std::string_view path);

// Compares folders as Windows does (letter case and a trailing separator do not count); unknown for
// an empty path.
LibraryOrigin originOf(std::string_view libraryPath, const SearchFolders& searched);

struct LoadedLibrary {
  std::string path;  // UTF-8; empty when the system could not tell
  std::optional<FileVersion> version;
  LibraryOrigin origin = LibraryOrigin::unknown;
  bool simulator = false;  // our own terminal simulator, not the maker's library
};

// The export that only our simulator has.
inline constexpr const char* kSimulatorMark = "zelkaSimulador";

// The log record of a load: "<file> loaded from <path>, version a.b.c.d", then where it was found
// when that is not a place a library is put on purpose, then whether it is the simulator.
std::string loadRecord(std::string_view fileName, const LoadedLibrary& library);

}  // namespace terminal
