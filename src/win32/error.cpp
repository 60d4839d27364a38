#include "win32/error.hpp"

#include <windows.h>

#include "win32/text.hpp"

namespace win32 {

std::string systemMessage(unsigned long code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t text[300];
  DWORD length = ::FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 300, nullptr);
  if (length == 0) length = ::FormatMessageW(kFlags, nullptr, code, 0, text, 300, nullptr);
  if (length == 0) return "winapi error #" + std::to_string(code);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r')) --length;
  return toUtf8(std::wstring_view(text, length));
}

}  // namespace win32
