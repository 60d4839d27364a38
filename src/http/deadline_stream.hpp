#pragma once
// A blocking socket whose reads and writes fail with timed_out once their deadline has passed.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/platform.hpp"

namespace http {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The wait happens inside the transfer, bounded by the socket's own time-out, which is reset only
// when it drifts from the time left: a kept-alive connection costs nothing extra per request.
class DeadlineStream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit DeadlineStream(tcp::socket& socket) : socket_(socket) {}
  executor_type get_executor() { return socket_.get_executor(); }

  void expireReadsAt(Clock::time_point deadline) { reads_.deadline = deadline; }
  platform::Transfer receiveArrived(void* data, std::size_t size) {
    return platform::receiveArrived(socket_.native_handle(), data, size);
  }
  bool connectionReset() { return platform::connectionReset(socket_.native_handle()); }
  void expireWritesAt(Clock::time_point deadline) { writes_.deadline = deadline; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      if (!arm(reads_, false, ec)) return 0;
      return finish(platform::receive(socket_.native_handle(), buffer.data(), buffer.size()), ec);
    }
    ec = {};
    return 0;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    platform::ByteRange ranges[16];
    std::size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < 16; ++it) {
      net::const_buffer buffer = *it;
      if (buffer.size() > 0) ranges[count++] = {buffer.data(), buffer.size()};
    }
    if (count == 0) {
      ec = {};
      return 0;
    }
    if (!arm(writes_, true, ec)) return 0;
    return finish(platform::sendGather(socket_.native_handle(), ranges, count), ec);
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  struct Direction {
    Clock::time_point deadline{};
    long long timeoutSet = 0;  // milliseconds the socket waits now; 0 until first set
  };

  bool arm(Direction& direction, bool forSend, error_code& ec) {
    constexpr long long kDrift = 250;
    long long left = std::chrono::ceil<std::chrono::milliseconds>(direction.deadline - Clock::now()).count();
    if (left <= 0) {
      ec = net::error::timed_out;
      return false;
    }
    left = std::min<long long>(left, INT_MAX);
    if (direction.timeoutSet == 0 || direction.timeoutSet > left + kDrift || direction.timeoutSet < left - kDrift) {
      if (!platform::setSocketTimeout(socket_.native_handle(), forSend, static_cast<int>(left))) {
        ec = net::error::fault;
        return false;
      }
      direction.timeoutSet = left;
    }
    return true;
  }

  static std::size_t finish(platform::Transfer transfer, error_code& ec) {
    switch (transfer.status) {
      case platform::TransferStatus::ok:
        ec = {};
        return transfer.bytes;
      case platform::TransferStatus::closed:
        ec = net::error::eof;
        return 0;
      case platform::TransferStatus::timedOut:
        ec = net::error::timed_out;
        return 0;
      case platform::TransferStatus::failed:
        break;
    }
    ec = net::error::connection_reset;
    return 0;
  }

  tcp::socket& socket_;
  Direction reads_;
  Direction writes_;
};

}  // namespace http
