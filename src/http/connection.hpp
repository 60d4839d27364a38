#pragma once
// One connection: its requests read and answered one after another on the thread that serves it.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/beast/core/flat_buffer.hpp>

#include "exchange/exchange.hpp"
#include "http/buffer_budget.hpp"
#include "http/connection_table.hpp"
#include "http/standing_headers.hpp"
#include "log/logger.hpp"

namespace http {

struct ServerSettings {
  // Reading a request (from the moment the server starts waiting for it) must end within this.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(120)};
  // Writing an answer, counted from its first byte (however long its handler took), must end within
  // this.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(120)};
  // After an answer went to a client whose sending had ended: how long a reset (its socket was
  // closed, nobody reads) is looked for before the answer counts as delivered. Over loopback the reset
  // is there as soon as the write returns; a client on another machine needs its round trip.
  std::chrono::milliseconds resetWait{200};
  std::size_t maxHeadBytes = 1048576 + 4096;
  std::size_t connectionStackBytes = 256 * 1024;
  // Open connections at most; see ConnectionTable.
  std::size_t maxConnections = 1024;
  // What the read buffers of all connections may hold together (about 240 of the largest heads at
  // once); a request whose head or body finds no room left is answered 503.
  std::size_t maxBufferedBytes = 256 * 1024 * 1024;
};

// What every connection of a server shares.
struct Service {
  exchange::Handler handler;
  ServerSettings settings;
  logging::Logger& log;
  const StandingHeaders& standingHeaders;
  std::shared_ptr<BufferBudget> readBuffers = std::make_shared<BufferBudget>(settings.maxBufferedBytes);
};

// The connection's place in the server's table of open connections.
struct ConnectionSlot {
  ConnectionTable& table;
  ConnectionId id;
};

// Serves the connection's requests until one of them ends it, the client closes, a time-out runs
// out or the table aborts it for room. A request whose handler fails is logged ("http: panic
// serving") and ends the connection without an answer; one whose head finds no room in the
// service's read buffers is answered 503 and ends it.
void serveConnection(const Service& service, boost::asio::ip::tcp::socket& socket, const ConnectionSlot& slot);

// A connection's read buffer beyond this is given back after each request: one large head must
// not keep a megabyte per idle connection.
inline constexpr std::size_t kKeptBufferBytes = 64 * 1024;
template <class Buffer>
void giveBackExcess(Buffer& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) buffer.shrink_to_fit();
}

}  // namespace http
