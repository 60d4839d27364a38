#include "win32/window.hpp"

#include "win32/text.hpp"

namespace win32 {

// GetWindowTextW and GetWindowTextLengthW send a message to a window of the calling process and
// wait until its thread handles it: a library window whose thread no longer pumps messages would
// hold the caller for good. InternalGetWindowText reads the title the system keeps, and never
// sends. (Wine reads such titles without waiting either way, so only Windows shows the hang.)
std::string windowTitle(HWND window) {
  std::wstring units(256, L'\0');
  for (;;) {
    const int length = ::InternalGetWindowText(window, units.data(), static_cast<int>(units.size()));
    if (length < static_cast<int>(units.size()) - 1) return toUtf8(std::wstring_view(units.data(), length > 0 ? length : 0));
    units.assign(units.size() * 2, L'\0');
  }
}

bool postToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(window, message, wParam, lParam) != FALSE;
}

}  // namespace win32
