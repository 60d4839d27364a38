// The socket transfers, in a file of their own: a program that simulates sockets (the fault-schedule
// simulation) links its own definitions of these, and the linker then takes nothing from here.
#include "platform/platform.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace platform {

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
