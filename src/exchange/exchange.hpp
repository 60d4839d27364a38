#pragma once
// What a handler sees of one HTTP exchange: the request it reads and the writer it answers through.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace exchange {

struct BodyRead {
  enum class State { data, end, failed };
  State state;
  std::size_t size;  // bytes placed in the caller's buffer when state is data
};

class Request {
 public:
  virtual ~Request() = default;
  virtual std::string_view method() const = 0;
  virtual std::string_view path() const = 0;      // percent escapes resolved, without the query
  virtual std::string_view rawQuery() const = 0;  // as sent, without the "?"
  virtual std::string_view remoteAddress() const = 0;
  // A header's value (repeated fields joined by ", "), by name in any letter case; nullopt when
  // absent. The server keeps only Host, Origin, Accept, the CORS preflight's headers and
  // Idempotency-Key.
  virtual std::optional<std::string_view> header(std::string_view name) const = 0;
  // Reads the next bytes of the body; the first call answers an "Expect: 100-continue".
  virtual BodyRead readBody(char* data, std::size_t capacity) = 0;
  // Once the handler has read what it acts on: whether the client ended its sending before the
  // body's declared end (a body cut short, not to be acted on), from what it has already sent,
  // without waiting for more. The body is not read after this.
  virtual bool bodyCutShort() = 0;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Replaces any earlier value of the header; ignored once the status has been written.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Writes the status once; later calls are ignored.
  virtual void writeHeader(int status) = 0;
  // Body bytes; writes the status 200 first if none was written. Failures show at the end of the
  // exchange, not here.
  virtual void write(std::string_view bytes) = 0;
  // Sends the whole answer now, once it is complete: true when all of it went out to a client that
  // reads (one that ended only its sending still does), false when it is not to be taken as
  // delivered. An answer not delivered this way goes out (or fails) when the handler returns.
  virtual bool deliver() = 0;
};

using Handler = std::function<void(ResponseWriter& w, Request& r)>;

}  // namespace exchange
