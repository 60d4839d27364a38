#include "log/log_file_win32.hpp"

#include "win32/error.hpp"
#include "win32/text.hpp"

namespace logging {

win32::UniqueFileHandle openLogFile(const std::string& path, unsigned long& error) {
  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  win32::UniqueFileHandle file(::CreateFileW(win32::toWide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &notInherited, OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) error = ::GetLastError();
  return file;
}

failure::Result<void> FileSink::write(std::string_view record) {
  DWORD written = 0;
  if (!::WriteFile(file_.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
    return win32::lastFailure();
  return {};
}

}  // namespace logging
