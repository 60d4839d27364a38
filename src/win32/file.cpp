/*
 * Appends pieces of up to 64 KiB to the caller's string until a read succeeds with zero bytes,
 * which marks the end of the file.
 */
#include "win32/file.hpp"

#include <windows.h>

#include "win32/handles.hpp"

namespace win32 {

bool readWholeFile(const std::wstring& path, std::string& content, unsigned long& error) {
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = ::GetLastError();
    return false;
  }
  content.clear();
  char chunk[65536];
  DWORD count = 0;
  BOOL reading;
  while ((reading = ::ReadFile(file.get(), chunk, sizeof chunk, &count, nullptr)) && count > 0) content.append(chunk, count);
  // A failed read also ends the loop; content then holds only the pieces read before it.
  if (!reading) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

}  // namespace win32
