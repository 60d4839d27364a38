#pragma once
// The result window closer on Windows.
#include "terminal/busy_flag.hpp"

namespace terminal {

// While busy is set (a terminal operation is in progress), closes every top-level window titled
// with one of the library's result titles, logging each close: within a pass's pause of its
// appearance, and again once a second while it stays. Waits on busy while it is clear. Never returns; runs on a thread of its own for the life of the process.
[[noreturn]] void closewindows(const BusyFlag& busy);

}  // namespace terminal
