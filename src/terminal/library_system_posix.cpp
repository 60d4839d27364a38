// Outside Windows there is no payment library: every load fails as it does on Windows when the
// library is missing, so the service still builds and runs natively (benchmarks).
#include <cerrno>
#include <system_error>

#include "terminal/library_system.hpp"

namespace terminal::system {

LoadAttempt loadLibrary(const char*, bool) { return {nullptr, ENOSYS, {}}; }

std::vector<std::string> searchedFolders(bool) { return {}; }

void* findProcedure(void*, const char*, unsigned long& error) {
  error = ENOSYS;
  return nullptr;
}

LibraryFile describeLibraryFile(void*) { return {}; }

LibraryFile findLibraryFile(const char*) { return {}; }

std::optional<FileVersion> fileVersionOf(const std::string&) { return std::nullopt; }

SearchFolders searchFolders() { return {}; }

std::string errorText(unsigned long code) { return std::generic_category().message(static_cast<int>(code)); }

std::int32_t callExport(void*, std::span<const Word>) { throw LibraryError(errorText(ENOSYS)); }

}  // namespace terminal::system
