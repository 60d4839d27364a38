#pragma once
// The few operating-system services that the portable code needs, with one implementation for
// Windows and one for POSIX (the native test build).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "failure/failure.hpp"

namespace platform {

struct LocalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int utcOffsetMinutes = 0;  // local time minus UTC
};

LocalTime localNow();

// One write to the process's standard error stream; a failed write is ignored.
void writeStderr(std::string_view bytes);

// Ends the process at once with the given status, running no clean-up of the process or of its
// libraries: a payment library caught mid-call, or a process in a fatal fault, may hold locks that
// such clean-up would wait on for ever. Nothing here buffers output, so nothing is lost.
[[noreturn]] void exitProcess(int status);

// Starts a detached thread that reserves only stackReserveBytes of address space for its stack,
// so that thousands of them fit in a 32-bit process. The system's reason when it refuses the thread
// (the body is then not run).
failure::Result<void> startThread(std::function<void()> body, std::size_t stackReserveBytes);

// A description of the calling thread's call stack, one frame a line, at most maxBytes long.
std::string describeCallStack(std::size_t maxBytes);

// The same description for return addresses found elsewhere, such as a faulting thread's stack.
std::string describeFrames(void* const* frames, std::size_t count, std::size_t maxBytes);

// Blocking socket transfers. Each gives up when the socket's time-out for its direction (set by
// setSocketTimeout, in milliseconds, at least 1) runs out; the socket is then not to be used again.
// Waiting inside the call, rather than polling first, keeps thousands of idle connections cheap.
enum class TransferStatus { ok, closed, timedOut, failed };
struct Transfer {
  TransferStatus status;
  std::size_t bytes;
};
struct ByteRange {
  const void* data;
  std::size_t size;
};
failure::Result<void> setSocketTimeout(std::uintptr_t socket, bool forSend, int milliseconds);
Transfer receive(std::uintptr_t socket, void* data, std::size_t size);
// Sends from up to 16 ranges in one call (a response head and its body go out together).
Transfer sendGather(std::uintptr_t socket, const ByteRange* ranges, std::size_t count);

// What the peer has already sent, without waiting: ok with the bytes (none when nothing has come),
// closed when its end of stream is next, failed when the connection was reset.
Transfer receiveArrived(std::uintptr_t socket, void* data, std::size_t size);
// Whether the connection was reset (a write would fail now), learnt without sending a byte: a peer
// whose socket is closed resets the connection when bytes reach it; one that only ended its sending
// takes them.
bool connectionReset(std::uintptr_t socket);

// Ends a connection from another thread than the one using it: the peer sees it closed, and that
// thread's transfer under way, or its next one, fails at once. The socket stays open until its
// owner closes it.
void abortSocket(std::uintptr_t socket);

}  // namespace platform
