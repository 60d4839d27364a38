#pragma once
// What the binding needs from the operating system. Windows: library_system_win32.cpp; the native
// unit tests bring a library of their own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "terminal/library.hpp"
#include "terminal/library_identity.hpp"

namespace terminal::system {

// The module, or none with the system's error code (0 when it gave none); found is the file the
// search chose, empty when it found none.
struct LoadAttempt {
  void* module = nullptr;
  unsigned long error = 0;
  std::string found;
};
LoadAttempt loadLibrary(const char* fileName, bool systemDirectoryOnly);

// Every folder that loadLibrary searches, in its order, named as the system searches them for this
// process (UTF-8).
std::vector<std::string> searchedFolders(bool systemDirectoryOnly);

// The export's address, or nullptr with the system's error code in error.
void* findProcedure(void* module, const char* name, unsigned long& error);

// What the system tells of a loaded library's file: its full path (empty when it cannot tell) and
// the file version of its version resource (none without one).
struct LibraryFile {
  std::string path;
  std::optional<FileVersion> version;
};
LibraryFile describeLibraryFile(void* module);

// The file that loadLibrary would load now, by the same search, without loading it, and its
// version; an empty path when the search finds none.
LibraryFile findLibraryFile(const char* fileName);

// The file version of any file's version resource (the program's own too); none without one.
std::optional<FileVersion> fileVersionOf(const std::string& path);

// The folders that loadLibrary searches before PATH; the system folder as this process's loads
// search it (SysWOW64 for a 32-bit program on 64-bit Windows), so that a library found there is
// known as found in the system folder.
SearchFolders searchFolders();

// The system's message text for an error code.
std::string errorText(unsigned long code);

// Clears the thread's last error, then calls the export with its arguments, first argument
// first, and gives its 32-bit result.
std::int32_t callExport(void* address, std::span<const Word> arguments);

}  // namespace terminal::system
