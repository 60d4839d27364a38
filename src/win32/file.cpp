#include "win32/file.hpp"

#include "win32/error.hpp"
#include "win32/handles.hpp"

namespace win32 {

failure::Result<std::string> readWholeFile(const std::wstring& path) {
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastFailure();
  std::string content;
  char chunk[65536];
  DWORD count = 0;
  BOOL reading;
  while ((reading = ::ReadFile(file.get(), chunk, sizeof chunk, &count, nullptr)) && count > 0) content.append(chunk, count);
  if (!reading) return lastFailure();
  return content;
}

failure::Result<void> writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return lastFailure();
    // A write that succeeds with nothing written would repeat for ever.
    if (written == 0) return failure::Failure{ERROR_WRITE_FAULT, "nothing written"};
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace win32
