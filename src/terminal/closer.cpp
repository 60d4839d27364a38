/*
 * Passes over the top-level windows about once a second for as long as an operation is flagged,
 * handing closeIfResultWindow each title with an action that posts WM_CLOSE.
 */
#include "terminal/closer.hpp"

#include <windows.h>

#include "api/busy_flag.hpp"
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

void closewindows() {
  for (;;) {
    if (api::opEnCurso.load()) ::EnumWindows(closeIfResultWindowStep, 0);
    ::Sleep(kPassPauseMilliseconds);
  }
}

}  // namespace terminal
