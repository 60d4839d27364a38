#pragma once
// HTTP/1.x over plain TCP, one thread per connection, with the read and write time-outs of a
// long-running payment service. Boost.Beast parses and serialises; the connection loop is ours.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/exchange.hpp"
#include "http/connection.hpp"
#include "http/listen_failure.hpp"
#include "http/standing_headers.hpp"
#include "log/logger.hpp"

namespace http {

class Listener {
 public:
  // Binds ip:port (an empty ip binds every address). nullptr and what failed, on failure.
  [[nodiscard]] static std::unique_ptr<Listener> open(std::string_view ip, std::string_view port,
                                                      ListenFailure& failure);
  ~Listener();

  std::uint16_t port() const;
  std::uintptr_t nativeHandle() const;
  // Connections whose threads are still running.
  int openConnections() const;
  // What the connections' read buffers hold together now; 0 before serve().
  std::size_t bufferedBytes() const;

  // Serves each accepted connection on a thread of its own until accepting fails for good, then
  // returns that error. Temporary accept failures are logged and retried with back-off.
  // Every answer carries the standing headers, which must outlive the connections.
  ListenFailure serve(exchange::Handler handler, const ServerSettings& settings, logging::Logger& log,
                    const StandingHeaders& standingHeaders);

  struct State;

 private:
  explicit Listener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace http
