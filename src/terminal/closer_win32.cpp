#include "terminal/closer_win32.hpp"

#include <windows.h>

#include "terminal/result_windows.hpp"
#include "win32/window.hpp"

namespace terminal {
namespace {

constexpr DWORD kPassPauseMilliseconds = 1000;

BOOL CALLBACK closeIfResultWindowStep(HWND window, LPARAM) {
  closeIfResultWindow(win32::GetWindowText(window), [window] { win32::PostMessage(window, WM_CLOSE, 0, 0); });
  return TRUE;
}

}  // namespace

void closewindows(const std::atomic<bool>& busy) {
  for (;;) {
    if (busy.load()) ::EnumWindows(closeIfResultWindowStep, 0);
    ::Sleep(kPassPauseMilliseconds);
  }
}

}  // namespace terminal
