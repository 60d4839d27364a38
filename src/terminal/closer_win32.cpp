#include "terminal/closer_win32.hpp"

#include <windows.h>

#include "terminal/result_windows.hpp"
#include "win32/window.hpp"

namespace terminal {
namespace {

struct Pass {
  PassMemory& memory;
  bool full;
};

BOOL CALLBACK visitWindowStep(HWND window, LPARAM passValue) {
  Pass& pass = *reinterpret_cast<Pass*>(passValue);
  visitWindow(
      reinterpret_cast<std::uintptr_t>(window), [window] { return win32::GetWindowText(window); },
      [window] { win32::PostMessage(window, WM_CLOSE, 0, 0); }, pass.memory, pass.full);
  return TRUE;
}

void passOverWindows(PassMemory& memory, bool full) {
  Pass pass{memory, full};
  ::EnumWindows(visitWindowStep, reinterpret_cast<LPARAM>(&pass));
}

}  // namespace

void closewindows(const std::atomic<bool>& busy) {
  PassMemory memory;
  for (;;) {
    // No operation: no work at all until one starts.
    busy.wait(false);
    memory.startFullPass();
    passOverWindows(memory, true);
    const ULONGLONG nextFullPass = ::GetTickCount64() + kFullPassPause.count();
    while (busy.load() && ::GetTickCount64() < nextFullPass) {
      ::Sleep(static_cast<DWORD>(kQuickPassPause.count()));
      passOverWindows(memory, false);
    }
  }
}

}  // namespace terminal
