/*
 * Implements the operating-system services on Win32 and Winsock: clock, error output, exit,
 * threads, stack descriptions and blocking socket transfers. describeCallStack captures addresses,
 * and describeFrames turns each into a module name and an offset, which stays the same wherever
 * the module is loaded. The transfers report errors through failedTransfer, which reads Winsock's
 * last error and so must run straight after the failing call. receiveArrived asks select first and
 * goes on to receive only when there is something to report.
 */
#include "platform/platform.hpp"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "text/windows_path.hpp"
#include "win32/error.hpp"
#include "win32/thread.hpp"

namespace platform {

LocalTime localNow() {
  FILETIME utc;
  FILETIME local;
  ::GetSystemTimeAsFileTime(&utc);
  ::FileTimeToLocalFileTime(&utc, &local);
  SYSTEMTIME now;
  ::FileTimeToSystemTime(&local, &now);
  auto ticks = [](const FILETIME& time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  // FILETIME counts units of 100 ns. One hour ahead of UTC is a difference of 36000000000 ticks,
  // which gives 60 minutes; west of UTC the result is negative.
  constexpr long long kTicksPerMinute = 600000000;
  const auto offset = static_cast<int>((ticks(local) - ticks(utc)) / kTicksPerMinute);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, offset};
}

void writeStderr(std::string_view bytes) {
  HANDLE output = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process without a console may have no standard error handle at all.
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// TerminateProcess runs no detach code of the loaded libraries, which ExitProcess would; the
// second call is reached only if the first one returns.
void exitProcess(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

failure::Result<void> startThread(std::function<void()> body, std::size_t stackReserveBytes) {
  // Closing the handle detaches the thread.
  const failure::Result<win32::UniqueHandle> started = win32::startThread(std::move(body), stackReserveBytes);
  if (!started) return started.failure();
  return {};
}

std::string describeCallStack(std::size_t maxBytes) {
  void* frames[62];
  USHORT count = ::CaptureStackBackTrace(0, 62, frames, nullptr);
  return describeFrames(frames, count, maxBytes);
}

std::string describeFrames(void* const* frames, std::size_t count, std::size_t maxBytes) {
  std::string text;
  for (std::size_t i = 0; i < count && text.size() < maxBytes; ++i) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    // The flags look the module up by an address inside it and leave its reference count alone, so
    // there is nothing to free afterwards.
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(frames[i]), &module)) {
      DWORD length = ::GetModuleFileNameA(module, name, MAX_PATH);
      if (length == 0) name[0] = '?', name[1] = '\0';
    }
    const std::string_view base = text::lastPathComponent(name);
    char line[MAX_PATH + 64];
    // For a module loaded at 0x400000, the address 0x401234 gives "+0x1234". An address in no
    // module leaves module null, so the line shows "?" and the whole address.
    auto offset = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i]) -
                                                  reinterpret_cast<std::uintptr_t>(module));
    std::snprintf(line, sizeof line, "\t%.*s+0x%llx\n", static_cast<int>(base.size()), base.data(), offset);
    text += line;
  }
  // The loop checks the size only before each line, so the last line may pass the limit and is cut
  // here.
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

failure::Result<void> setSocketTimeout(std::uintptr_t socket, bool forSend, int milliseconds) {
  // Winsock takes these time-outs as a DWORD of milliseconds, not as the timeval that POSIX uses.
  DWORD value = static_cast<DWORD>(milliseconds);
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, forSend ? SO_SNDTIMEO : SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return win32::failureOf(static_cast<unsigned long>(::WSAGetLastError()));
  return {};
}

namespace {
Transfer failedTransfer() {
  return {::WSAGetLastError() == WSAETIMEDOUT ? TransferStatus::timedOut : TransferStatus::failed, 0};
}
}  // namespace

Transfer receive(std::uintptr_t socket, void* data, std::size_t size) {
  // recv takes an int length, so a larger buffer is filled only in part.
  int received = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(data), static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (received == SOCKET_ERROR) return failedTransfer();
  // A result of 0 means end of stream, so size must be at least 1: a read of no bytes would look
  // closed too.
  return {received == 0 ? TransferStatus::closed : TransferStatus::ok, static_cast<std::size_t>(received)};
}

Transfer sendGather(std::uintptr_t socket, const ByteRange* ranges, std::size_t count) {
  WSABUF parts[16];
  // Ranges past the sixteenth are not sent, and the byte count returned does not include them.
  count = std::min<std::size_t>(count, 16);
  for (std::size_t i = 0; i < count; ++i)
    parts[i] = {static_cast<ULONG>(std::min<std::size_t>(ranges[i].size, ULONG_MAX)),
                const_cast<char*>(static_cast<const char*>(ranges[i].data))};
  DWORD sent = 0;
  if (::WSASend(static_cast<SOCKET>(socket), parts, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0)
    return failedTransfer();
  return {TransferStatus::ok, sent};
}

Transfer receiveArrived(std::uintptr_t socket, void* data, std::size_t size) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  // A zero time-out makes select answer at once instead of waiting.
  timeval now{0, 0};
  const int ready = ::select(0, &readable, nullptr, nullptr, &now);
  if (ready == SOCKET_ERROR) return failedTransfer();
  if (ready == 0) return {TransferStatus::ok, 0};
  // select also calls a socket readable at end of stream or after a reset, so this receive returns
  // without waiting and tells the three cases apart.
  return receive(socket, data, size);
}

// A send of no bytes puts nothing on the wire and fails with WSAECONNRESET once a reset came (so
// Wine 8, measured; its SO_ERROR stays 0 and a read only tells the end of stream that came first).
bool connectionReset(std::uintptr_t socket) { return ::send(static_cast<SOCKET>(socket), "", 0, 0) == SOCKET_ERROR; }

// Only ends the traffic: closing the socket here would let its handle value be reused while the
// other thread still works with it.
void abortSocket(std::uintptr_t socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  // A receive already waiting is not woken by the shutdown: cancel it.
  ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

}  // namespace platform
