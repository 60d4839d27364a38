#pragma once
// Where the payment library's code runs: threads kept for the life of the process, with the stack
// that libraries are built for, so that the small stacks of the connection threads never carry it.
#include <cstddef>

#include "terminal/kept_thread.hpp"

namespace terminal {

// The stack Windows gives a program's main thread by default; dialogs, hooks and input methods
// that a library shows run on it too.
inline constexpr std::size_t kLibraryStackBytes = 1024 * 1024;

// The start, the payment and the refunds: one thread, so that what the library ties to its calling
// thread at the start (a window, a timer, the port's overlapped I/O) is still there at the payment.
KeptThread& gatedLibraryThread();

// Stop and cancel must reach the library while a gated call blocks. Each has a kept thread of its
// own: the simplest way to make sure that a stop never waits behind a cancel the library holds
// (nor a cancel behind a stop); a second stop waits for the first, as a cancel for a cancel.
KeptThread& stopLibraryThread();
KeptThread& cancelLibraryThread();

}  // namespace terminal
