#pragma once
// The few operating-system services that the portable code needs, with one implementation for
// Windows and one for POSIX (the native test build).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct LocalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

LocalTime localNow();

// One write to the process's standard error stream; a failed write is ignored.
void writeStderr(std::string_view bytes);

// Ends the process at once with the given status, without running destructors of other threads'
// data.
[[noreturn]] void exitProcess(int status);

// Starts a detached thread that reserves only stackReserveBytes of address space for its stack,
// so that thousands of them fit in a 32-bit process. False when the system refuses the thread.
bool startThread(std::function<void()> body, std::size_t stackReserveBytes);

// A description of the calling thread's call stack, one frame a line, at most maxBytes long.
std::string describeCallStack(std::size_t maxBytes);

// Waits until a socket can be read from (or written to) without blocking.
enum class SocketWait { ready, timedOut, failed };
SocketWait waitSocket(std::uintptr_t socket, bool forWrite, int timeoutMilliseconds);

}  // namespace platform
