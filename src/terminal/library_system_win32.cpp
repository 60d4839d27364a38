#include "terminal/library_system.hpp"

#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <vector>

#include "terminal/export_call.hpp"
#include "win32/error.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace terminal::system {

namespace {

std::string systemFolder(UINT(WINAPI* folder)(LPWSTR, UINT)) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(folder(path.data(), MAX_PATH));
  return win32::toUtf8(path);
}

// The system folder as a load of this process searches it: on 64-bit Windows a 32-bit program's
// loads from System32 are redirected to SysWOW64.
std::string searchedSystemFolder() {
  BOOL wow64 = FALSE;
  if (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) {
    std::wstring path(MAX_PATH, L'\0');
    const UINT length = ::GetSystemWow64DirectoryW(path.data(), MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      path.resize(length);
      return win32::toUtf8(path);
    }
  }
  return systemFolder(::GetSystemDirectoryW);
}

// The folders of PATH as given, without empty entries.
std::vector<std::string> pathFolders() {
  std::vector<std::string> folders;
  const std::string path = win32::environmentVariable("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(';', start), path.size());
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::wstring joinedForSearch(const std::vector<std::string>& folders) {
  std::string joined;
  for (const std::string& folder : folders) joined += (joined.empty() ? "" : ";") + folder;
  return win32::toWide(joined);
}

// The full path of the library in the first of the folders that holds it, or empty.
std::wstring findLibrary(const std::wstring& name, const std::vector<std::string>& searched) {
  const std::wstring folders = joinedForSearch(searched);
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

// The file version of the library's version resource; none without one (or with a damaged one).
std::optional<FileVersion> fileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::nullopt;
  void* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) return std::nullopt;
  const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (info.dwSignature != VS_FFI_SIGNATURE) return std::nullopt;
  return fileVersionFromWords(info.dwFileVersionMS, info.dwFileVersionLS);
}

}  // namespace

LoadAttempt loadLibrary(const char* fileName, bool systemDirectoryOnly) {
  const std::wstring name = win32::toWide(fileName);
  const std::wstring path = findLibrary(name, searchedFolders(systemDirectoryOnly));
  if (path.empty()) return {nullptr, ERROR_MOD_NOT_FOUND, {}};
  // The file found loads with its own dependencies looked for beside it first.
  HMODULE module = systemDirectoryOnly ? ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                                       : ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return {module, module == nullptr ? ::GetLastError() : 0, win32::toUtf8(path)};
}

// The standard search order for a library without the current folder, which may be any folder the
// program was started from: the executable's folder, the system folders, then PATH. (An empty
// SetDllDirectory does this on Windows, but not under Wine.)
std::vector<std::string> searchedFolders(bool systemDirectoryOnly) {
  if (systemDirectoryOnly) return {searchedSystemFolder()};
  const SearchFolders standard = searchFolders();
  std::vector<std::string> folders;
  if (!standard.program.empty()) folders.push_back(standard.program);
  folders.push_back(standard.system);
  folders.push_back(standard.windows);
  for (std::string& folder : pathFolders()) folders.push_back(std::move(folder));
  return folders;
}

void* findProcedure(void* module, const char* name, unsigned long& error) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr) error = ::GetLastError();
  return reinterpret_cast<void*>(address);
}

SearchFolders searchFolders() {
  const failure::Result<std::wstring> executable = win32::executablePath();
  const std::string program = executable ? win32::toUtf8(*executable) : "";
  return {std::string(folderOf(program)), searchedSystemFolder(), systemFolder(::GetWindowsDirectoryW)};
}

LibraryFile describeLibraryFile(void* module) {
  const failure::Result<std::wstring> path = win32::modulePath(module);
  if (!path) return {};
  return {win32::toUtf8(*path), fileVersion(*path)};
}

LibraryFile findLibraryFile(const char* fileName) {
  const std::wstring path = findLibrary(win32::toWide(fileName), searchedFolders(false));
  if (path.empty()) return {};
  return {win32::toUtf8(path), fileVersion(path)};
}

std::optional<FileVersion> fileVersionOf(const std::string& path) { return fileVersion(win32::toWide(path)); }

std::string errorText(unsigned long code) { return win32::systemMessage(code); }

std::int32_t callExport(void* address, std::span<const Word> arguments) {
  ::SetLastError(0);
  return invokeExport(address, arguments);
}

}  // namespace terminal::system
