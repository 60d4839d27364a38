#include "win32/window.hpp"

#include "win32/text.hpp"

namespace win32 {

int GetWindowTextLength(HWND window) { return ::GetWindowTextLengthW(window); }

std::string GetWindowText(HWND window) {
  int length = win32::GetWindowTextLength(window);
  if (length < 0) length = 0;
  std::wstring units(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(window, units.data(), length + 1);
  return toUtf8(units.c_str());
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(window, message, wParam, lParam) != FALSE;
}

}  // namespace win32
