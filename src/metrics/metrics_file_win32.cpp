/*
 * Replaces a file in steps: the folder is made if needed, the text goes to a temporary file beside
 * the target, and a rename puts it in place. A step that fails ends the work with a failure that
 * names the path, and the temporary file is deleted if its writing or the rename fails.
 */
#include "metrics/metrics_file_win32.hpp"

#include <windows.h>

#include "win32/error.hpp"
#include "win32/file.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace metrics {
namespace {

// The collectors read only names that end in .prom.
constexpr std::wstring_view kTemporarySuffix = L".tmp";

failure::Failure failureAt(const std::wstring& path, const failure::Failure& failed) {
  return {failed.code, win32::toUtf8(path) + ": " + failed.text};
}

failure::Result<void> folderExists(const std::wstring& folder) {
  // CreateDirectoryW makes the last level only, so the parent folder has to exist.
  if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return failureAt(folder, win32::lastFailure());
}

failure::Result<void> writeNew(const std::wstring& path, std::string_view text) {
  win32::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return failureAt(path, win32::lastFailure());
  if (const failure::Result<void> written = win32::writeAll(file.get(), text); !written) {
    // Opened with no sharing, the file cannot be deleted until this handle is closed.
    file.reset();
    ::DeleteFileW(path.c_str());
    return failureAt(path, written.failure());
  }
  return {};
}

}  // namespace

failure::Result<void> replaceFile(const std::string& folder, std::string_view name, std::string_view text) {
  const std::wstring wideFolder = win32::toWide(folder);
  if (const failure::Result<void> exists = folderExists(wideFolder); !exists) return exists;
  const std::wstring path = wideFolder + L"\\" + win32::toWide(name);
  const std::wstring temporary = path + std::wstring(kTemporarySuffix);
  if (const failure::Result<void> written = writeNew(temporary, text); !written) return written;
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Read before the deletion, which may overwrite the thread's last error.
    const failure::Failure failed = win32::lastFailure();
    ::DeleteFileW(temporary.c_str());
    return failureAt(path, failed);
  }
  return {};
}

}  // namespace metrics
