#pragma once
// HTTP/1.x over plain TCP, one thread per connection, with the read and write time-outs of a
// long-running payment service. Boost.Beast parses and serialises; the connection loop is ours.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "shell/logger.hpp"

namespace api {

struct ServerSettings {
  // Reading a request (from the moment the server starts waiting for it) must end within this.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(120)};
  // Counted from the end of the request's head: the handler and the whole answer must fit in it.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(120)};
  std::size_t maxHeadBytes = 1048576 + 4096;
  std::size_t connectionStackBytes = 256 * 1024;
};

class Listener {
 public:
  // Binds ip:port (an empty ip binds every address). nullptr and the error's text on failure.
  static std::unique_ptr<Listener> open(std::string_view ip, std::string_view port, std::string& error);
  ~Listener();

  std::uint16_t port() const;
  std::uintptr_t nativeHandle() const;
  // Connections whose threads are still running.
  int openConnections() const;

  // Serves each accepted connection on a thread of its own until accepting fails for good, then
  // returns that error's text. Temporary accept failures are logged and retried with back-off.
  std::string serve(Handler handler, const ServerSettings& settings, shell::Logger& log);

 private:
  struct State;
  explicit Listener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace api
