#pragma once
// The open connections of a server, kept under a cap: a flood of idle connections must never lock
// the till's own client out, nor exhaust a 32-bit address space.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace http {

using ConnectionId = std::uint64_t;

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends a connection that another thread serves (platform::abortSocket).
  using Abort = std::function<void(std::uintptr_t socket)>;

  ConnectionTable(std::size_t cap, Abort abort, std::function<Clock::time_point()> now = Clock::now);

  enum class Admission { admitted, admittedInPlaceOfAnIdleOne, refused };

  // Records a new connection, waiting for its first request. At the cap, the connection that has
  // waited longest for a request (fresh or kept alive, with no request in progress) is aborted to
  // make room; only when every connection is in the middle of a request is the new one refused.
  Admission admit(std::uintptr_t socket, ConnectionId& id);

  // A request's head has arrived: the connection is not to be aborted until it is answered. False
  // when it has been aborted for room already (the abort may land after the head was read): its
  // request must then not be served, as no answer could go out.
  [[nodiscard]] bool requestStarted(ConnectionId id);
  // The answer is out: the connection waits for its next request from now.
  void requestEnded(ConnectionId id);
  // The connection's thread is done with it; before the socket is closed.
  void remove(ConnectionId id);

  // Connections admitted and not yet removed, aborted ones included.
  std::size_t open() const;

 private:
  struct Entry {
    std::uintptr_t socket;
    bool inRequest = false;
    bool aborted = false;
    Clock::time_point waitingSince;
  };

  bool abortLongestWaiting();

  const std::size_t cap_;
  const Abort abort_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex lock_;
  std::unordered_map<ConnectionId, Entry> entries_;
  std::size_t live_ = 0;  // entries not aborted
  ConnectionId nextId_ = 1;
};

// Lets one record through per burst of events: the first event after a quiet spell of at least
// quiet, so that a flood writes one record rather than one per connection.
class BurstRecord {
 public:
  using Clock = std::chrono::steady_clock;
  explicit BurstRecord(Clock::duration quiet, std::function<Clock::time_point()> now = Clock::now)
      : quiet_(quiet), now_(std::move(now)) {}

  // True when this event starts a burst.
  bool startsBurst();

 private:
  const Clock::duration quiet_;
  const std::function<Clock::time_point()> now_;
  std::mutex lock_;
  bool seen_ = false;
  Clock::time_point last_;
};

}  // namespace http
