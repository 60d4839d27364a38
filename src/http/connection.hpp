#pragma once
// One connection: its requests read and answered one after another on the thread that serves it.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>

#include "exchange/exchange.hpp"
#include "log/logger.hpp"

namespace http {

struct ServerSettings {
  // Reading a request (from the moment the server starts waiting for it) must end within this.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(120)};
  // Counted from the end of the request's head: the handler and the whole answer must fit in it.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(120)};
  std::size_t maxHeadBytes = 1048576 + 4096;
  std::size_t connectionStackBytes = 256 * 1024;
};

// What every connection of a server shares.
struct Service {
  exchange::Handler handler;
  ServerSettings settings;
  logging::Logger& log;
};

// Serves the connection's requests until one of them ends it, the client closes or a time-out
// runs out. A request whose handler fails is logged ("http: panic serving") and ends the
// connection without an answer.
void serveConnection(const Service& service, boost::asio::ip::tcp::socket& socket);

}  // namespace http
