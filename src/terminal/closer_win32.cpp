#include "terminal/closer_win32.hpp"

#include <windows.h>

#include "terminal/result_windows.hpp"
#include "win32/window.hpp"

namespace terminal {
namespace {

struct Pass {
  PassMemory& memory;
  PassMemory::Clock::time_point now;
};

BOOL CALLBACK visitWindowStep(HWND window, LPARAM passValue) {
  Pass& pass = *reinterpret_cast<Pass*>(passValue);
  visitWindow(
      reinterpret_cast<std::uintptr_t>(window), [window] { return win32::windowTitle(window); },
      [window] { win32::postToWindow(window, WM_CLOSE, 0, 0); }, pass.memory, pass.now);
  return TRUE;
}

void passOverWindows(PassMemory& memory) {
  Pass pass{memory, PassMemory::Clock::now()};
  ::EnumWindows(visitWindowStep, reinterpret_cast<LPARAM>(&pass));
  // The cut-off is two ask-again intervals back, so an entry made one interval ago is still
  // remembered.
  memory.forgetOlderThan(pass.now - 2 * kAskAgainAfter);
}

}  // namespace

void closewindows(const BusyFlag& busy) {
  PassMemory memory;
  for (;;) {
    // No operation: no work at all until one starts.
    busy.waitUntilTaken();
    while (busy.isTaken()) {
      passOverWindows(memory);
      ::Sleep(static_cast<DWORD>(kQuickPassPause.count()));
    }
  }
}

}  // namespace terminal
