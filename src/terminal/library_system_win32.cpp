#include "terminal/library_system.hpp"

#include <windows.h>

#include "terminal/export_call.hpp"
#include "win32/error.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace terminal::system {

namespace {

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

std::wstring systemFolder(UINT(WINAPI* folder)(LPWSTR, UINT)) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(folder(path.data(), MAX_PATH));
  return path;
}

// The standard search order for a library without the current folder, which may be any folder the
// program was started from: the executable's folder, the system folders, then PATH. (An empty
// SetDllDirectory does this on Windows, but not under Wine.)
std::wstring librarySearchPath() {
  std::wstring executable;
  unsigned long ignored = 0;
  std::wstring folders = win32::executablePath(executable, ignored) ? folderOf(executable) + L";" : L"";
  folders += systemFolder(::GetSystemDirectoryW) + L";" + systemFolder(::GetWindowsDirectoryW);
  std::string path = win32::environmentVariable("PATH");
  if (!path.empty()) folders += L";" + win32::toWide(path);
  return folders;
}

// The full path of the library by that search, or empty.
std::wstring findLibrary(const std::wstring& name) {
  const std::wstring folders = librarySearchPath();
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::SearchPathW(folders.c_str(), name.c_str(), nullptr, static_cast<DWORD>(found.size()),
                                 found.data(), nullptr);
    if (length == 0) return {};
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

}  // namespace

void* loadLibrary(const char* fileName, bool systemDirectoryOnly, unsigned long& error) {
  const std::wstring name = win32::toWide(fileName);
  if (systemDirectoryOnly) {
    HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) error = ::GetLastError();
    return module;
  }
  const std::wstring path = findLibrary(name);
  if (path.empty()) {
    error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // The library's own dependencies are then looked for beside it first.
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) error = ::GetLastError();
  return module;
}

void* findProcedure(void* module, const char* name, unsigned long& error) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr) error = ::GetLastError();
  return reinterpret_cast<void*>(address);
}

std::string errorText(unsigned long code) { return win32::systemMessage(code); }

std::int32_t callExport(void* address, std::span<const Word> arguments) {
  ::SetLastError(0);
  return invokeExport(address, arguments);
}

}  // namespace terminal::system
