#include <windows.h>

#include "terminal/kept_thread.hpp"
#include "terminal/library.hpp"
#include "win32/error.hpp"
#include "win32/handles.hpp"

namespace terminal {

struct WorkSignal::State {
  win32::UniqueHandle raised;  // an auto-reset event
};

WorkSignal::WorkSignal() : state_(std::make_unique<State>()) {
  state_->raised.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!state_->raised)
    throw LibraryError("cannot make an event for the payment library's thread: " +
                       win32::systemMessage(::GetLastError()));
}

WorkSignal::~WorkSignal() = default;

void WorkSignal::raise() { ::SetEvent(state_->raised.get()); }

// A window the library left on this thread gets its messages here between calls, so that a
// program sending to every window (SendMessage to HWND_BROADCAST) is answered. The wait is
// alertable so that completion routines of I/O the library started here also run between calls.
void WorkSignal::wait() {
  HANDLE raised = state_->raised.get();
  for (;;) {
    const DWORD woken =
        ::MsgWaitForMultipleObjectsEx(1, &raised, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) return;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

}  // namespace terminal
