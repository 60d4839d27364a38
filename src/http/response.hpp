#pragma once
// Writing one answer to the connection.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "exchange/exchange.hpp"
#include "http/deadline_stream.hpp"
#include "http/peer.hpp"
#include "http/standing_headers.hpp"

namespace http {

namespace beast = boost::beast;

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point now);

// Holds back the first 2,048 bytes of the body: an answer that fits gets a Content-Length, a
// longer one is chunked (HTTP/1.1) or ends with the connection (HTTP/1.0). The answer has
// writeTimeout to go out, counted from its first byte: a handler may take as long as it needs.
class BufferedResponse final : public exchange::ResponseWriter {
 public:
  // mayKeepAlive says whether the client asked for it and the rest of the exchange allows it.
  BufferedResponse(DeadlineStream& stream, Peer& peer, unsigned version, bool headRequest, std::chrono::milliseconds writeTimeout,
                   std::function<bool()> mayKeepAlive, const StandingHeaders& standingHeaders);

  void setHeader(std::string_view name, std::string_view value) override;
  void writeHeader(int status) override;
  void write(std::string_view bytes) override;
  bool deliver() override;

  // Sends whatever the handler left; false when the connection must not carry another request.
  [[nodiscard]] bool finish();

 private:
  // Where the answer is; it only ever moves down this list.
  enum class Phase {
    heading,    // headers may still be set, no status yet
    holding,    // the status is set and the body so far fits the buffer: nothing sent yet
    streaming,  // the head is out, body bytes go out as they come
    done,       // all of it went out, or the rest never will: error_ says which
  };

  void complete();
  void sendWhole();
  void startStreaming();
  void sendBodyPart(std::string_view bytes);
  void endStream();
  void prepareHead();
  void startWriting();
  void endOnFailure(const error_code& ec);

  DeadlineStream& stream_;
  Peer& peer_;
  bool headRequest_;
  std::chrono::milliseconds writeTimeout_;
  std::function<bool()> mayKeepAlive_;
  const StandingHeaders& standingHeaders_;
  // The head, and the body while it is held back.
  beast::http::response<beast::http::string_body> answer_;
  Phase phase_ = Phase::heading;
  error_code error_;
};

}  // namespace http
