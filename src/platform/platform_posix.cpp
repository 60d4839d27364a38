#include "platform/platform.hpp"

#include <execinfo.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

namespace platform {

LocalTime localNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
          static_cast<int>(parts.tm_gmtoff / 60)};
}

void writeStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void exitProcess(int status) { ::_exit(status); }

namespace {
void* runThreadBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}
}  // namespace

failure::Result<void> startThread(std::function<void()> body, std::size_t stackReserveBytes) {
#if defined(__SANITIZE_ADDRESS__)
  stackReserveBytes *= 4;  // sanitizer instrumentation needs room of its own
#endif
  pthread_attr_t attributes;
  if (const int failed = pthread_attr_init(&attributes); failed != 0) return failure::errnoFailure(failed);
  pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackReserveBytes, PTHREAD_STACK_MIN));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  // The pthread functions return their error rather than set errno.
  const int failed = pthread_create(&thread, &attributes, runThreadBody, owned.get());
  pthread_attr_destroy(&attributes);
  if (failed != 0) return failure::errnoFailure(failed);
  owned.release();
  return {};
}

std::string describeCallStack(std::size_t maxBytes) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  return describeFrames(frames, static_cast<std::size_t>(count), maxBytes);
}

std::string describeFrames(void* const* frames, std::size_t count, std::size_t maxBytes) {
  std::unique_ptr<char*, void (*)(void*)> names(::backtrace_symbols(frames, static_cast<int>(count)), std::free);
  std::string text;
  for (std::size_t i = 0; names && i < count; ++i) {
    text += names.get()[i];
    text += '\n';
  }
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

failure::Result<void> setSocketTimeout(std::uintptr_t socket, bool forSend, int milliseconds) {
  timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, forSend ? SO_SNDTIMEO : SO_RCVTIMEO, &value, sizeof value) != 0)
    return failure::errnoFailure(errno);
  return {};
}

namespace {
Transfer failedTransfer() {
  return {errno == EAGAIN || errno == EWOULDBLOCK ? TransferStatus::timedOut : TransferStatus::failed, 0};
}
}  // namespace

Transfer receive(std::uintptr_t socket, void* data, std::size_t size) {
  ssize_t received;
  do {
    received = ::recv(static_cast<int>(socket), data, size, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return failedTransfer();
  return {received == 0 ? TransferStatus::closed : TransferStatus::ok, static_cast<std::size_t>(received)};
}

Transfer sendGather(std::uintptr_t socket, const ByteRange* ranges, std::size_t count) {
  iovec parts[16];
  count = std::min<std::size_t>(count, 16);
  for (std::size_t i = 0; i < count; ++i) parts[i] = {const_cast<void*>(ranges[i].data), ranges[i].size};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  ssize_t sent;
  do {
    sent = ::sendmsg(static_cast<int>(socket), &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return failedTransfer();
  return {TransferStatus::ok, static_cast<std::size_t>(sent)};
}

Transfer receiveArrived(std::uintptr_t socket, void* data, std::size_t size) {
  ssize_t received;
  do {
    received = ::recv(static_cast<int>(socket), data, size, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {TransferStatus::ok, 0};
  if (received < 0) return {TransferStatus::failed, 0};
  return {received == 0 ? TransferStatus::closed : TransferStatus::ok, static_cast<std::size_t>(received)};
}

// After a reset the socket is closed, and a send of no bytes fails; before it, it succeeds and puts
// nothing on the wire.
bool connectionReset(std::uintptr_t socket) {
  ssize_t sent;
  do {
    sent = ::send(static_cast<int>(socket), "", 0, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0;
}

void abortSocket(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

}  // namespace platform
