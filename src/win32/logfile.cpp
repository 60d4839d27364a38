/*
 * Opens a log file as an owned handle and hands each record to the system in a single WriteFile
 * call.
 */
#include "win32/logfile.hpp"

#include "win32/text.hpp"

namespace win32 {

UniqueHandle openLogFile(const std::string& path, unsigned long& error) {
  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // Append access without general write access makes the system put each write at the file's
  // current end.
  HANDLE file = ::CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &notInherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // UniqueHandle's own test is only for null, so INVALID_HANDLE_VALUE must become an empty owner
  // here.
  if (file == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return UniqueHandle();
  }
  return UniqueHandle(file);
}

void FileSink::write(std::string_view record) {
  DWORD written = 0;
  ::WriteFile(file_.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

}  // namespace win32
