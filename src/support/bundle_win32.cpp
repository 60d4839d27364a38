#include "support/bundle_win32.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "text/windows_path.hpp"
#include "win32/error.hpp"
#include "win32/file.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace support {
namespace {

constexpr int kMostNamesTried = 99;

// Shared as the logger and the journal open their files, which they go on writing meanwhile.
win32::UniqueFileHandle openForReading(const std::wstring& path) {
  return win32::UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

failure::Result<std::string> readTail(const std::wstring& path) {
  const win32::UniqueFileHandle file = openForReading(path);
  if (!file) return win32::lastFailure();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return win32::lastFailure();
  const auto logSize = static_cast<std::uint64_t>(size.QuadPart);
  const std::uint64_t start = logSize > kLogTailBytes ? logSize - kLogTailBytes : 0;
  LARGE_INTEGER from{};
  from.QuadPart = static_cast<LONGLONG>(start);
  if (!::SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN)) return win32::lastFailure();
  std::string tail(static_cast<std::size_t>(logSize - start), '\0');
  DWORD count = 0;
  if (!::ReadFile(file.get(), tail.data(), static_cast<DWORD>(tail.size()), &count, nullptr)) return win32::lastFailure();
  tail.resize(count);
  return std::string(logTail(tail, start + count));
}

// A file of the folder; an empty folder is the current one.
std::string pathIn(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "\\" + std::string(name);
}

// The shell's own buffer, freed with CoTaskMemFree.
struct CoTaskText {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

failure::Result<std::string> desktopFolder() {
  wchar_t* raw = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_CREATE, nullptr, &raw);
  const std::unique_ptr<wchar_t, CoTaskText> folder(raw);
  if (FAILED(found)) return failure::Failure{static_cast<unsigned long>(found), win32::systemMessage(found)};
  return win32::toUtf8(folder.get());
}

// The archive in a file that did not exist before; the path, or why not.
failure::Result<std::string> writeNewFile(const std::string& folder, std::string_view bytes) {
  const platform::LocalTime now = platform::localNow();
  for (int attempt = 1;; ++attempt) {
    const std::string path = pathIn(folder, bundleFileName(now, attempt));
    win32::UniqueFileHandle file(::CreateFileW(win32::toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const failure::Failure failed = win32::lastFailure();
      if (failed.code == ERROR_FILE_EXISTS && attempt < kMostNamesTried) continue;
      return failure::Failure{failed.code, path + ": " + failed.text};
    }
    if (const failure::Result<void> written = win32::writeAll(file.get(), bytes); !written) {
      file.reset();
      ::DeleteFileW(win32::toWide(path).c_str());
      return failure::Failure{written.failure().code, path + ": " + written.failure().text};
    }
    return path;
  }
}

}  // namespace

ReadFile readLogTail(const std::string& path) {
  return {std::string(text::lastPathComponent(path)), readTail(win32::toWide(path))};
}

std::vector<ReadFile> readFilesIn(const std::string& folder, const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  win32::UniqueFindHandle search(::FindFirstFileW(win32::toWide(pathIn(folder, "*")).c_str(), &found));
  if (search) {
    do {
      const std::string name = win32::toUtf8(found.cFileName);
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && wanted(name)) names.push_back(name);
    } while (::FindNextFileW(search.get(), &found));
  }
  std::sort(names.begin(), names.end());
  std::vector<ReadFile> files;
  for (const std::string& name : names)
    files.push_back({name, win32::readWholeFile(win32::toWide(pathIn(folder, name)))});
  return files;
}

failure::Result<std::string> writeToDesktop(BundleContents contents) {
  const failure::Result<std::string> folder = desktopFolder();
  if (!folder) return failure::Failure{folder.failure().code, "the desktop folder: " + folder.failure().text};
  const std::vector<ZipEntry> entries = bundleEntries(std::move(contents));
  const failure::Result<std::string> archive = zipArchive(entries, platform::localNow());
  if (!archive) return archive.failure();
  return writeNewFile(*folder, *archive);
}

}  // namespace support
