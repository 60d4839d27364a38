#pragma once
// The result window closer on Windows.
#include <atomic>

namespace terminal {

// Once a second, while busy is set (a terminal operation is in progress), closes every top-level
// window titled with one of the library's result titles, logging each close. The first pass is at
// once. Never returns; runs on a thread of its own for the life of the process.
[[noreturn]] void closewindows(const std::atomic<bool>& busy);

}  // namespace terminal
