#include "http/connection.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <climits>
#include <optional>
#include <variant>

#include "http/deadline_stream.hpp"
#include "http/peer.hpp"
#include "http/request_head.hpp"
#include "http/response.hpp"

namespace http {
namespace {

constexpr std::uint64_t kMaxDrainedBody = 256 * 1024;
// What Beast reads from the socket at most at once.
constexpr std::size_t kReadPieceBytes = 65536;

std::string describeEndpoint(const tcp::endpoint& endpoint) {
  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

// The request as a handler sees it; reads the body from the connection on demand.
class IncomingRequest final : public exchange::Request {
 public:
  IncomingRequest(RequestHead& parser, DeadlineStream& stream, ReadBuffer& buffer, Peer& peer,
                  RequestTarget target, std::string remote, bool expectsContinue,
                  std::chrono::milliseconds writeTimeout)
      : parser_(parser), stream_(stream), buffer_(buffer), peer_(peer), target_(std::move(target)),
        remote_(std::move(remote)), expectsContinue_(expectsContinue), writeTimeout_(writeTimeout) {}

  std::string_view method() const override { return parser_.method(); }
  std::string_view path() const override { return target_.path; }
  std::string_view rawQuery() const override { return target_.rawQuery; }
  std::string_view remoteAddress() const override { return remote_; }
  std::optional<std::string_view> header(std::string_view name) const override { return parser_.keptField(name); }

  exchange::BodyRead readBody(char* data, std::size_t capacity) override {
    if (parser_.is_done()) return {exchange::BodyRead::State::end, 0};
    if (capacity == 0) return {exchange::BodyRead::State::data, 0};
    if (!sendContinue()) return {exchange::BodyRead::State::failed, 0};
    for (;;) {
      parser_.bodyInto(data, capacity);
      error_code ec;
      beast::http::read_some(stream_, buffer_, parser_, ec);
      if (ec == beast::http::error::need_buffer) ec = {};
      std::size_t received = capacity - parser_.bodyRoomLeft();
      if (received > 0) return {exchange::BodyRead::State::data, received};
      if (ec) return {exchange::BodyRead::State::failed, 0};
      if (parser_.is_done()) return {exchange::BodyRead::State::end, 0};
    }
  }

  // A client still sending may yet send the whole body; one whose sending ended cut it short unless
  // its end is among the bytes it sent.
  bool bodyCutShort() override {
    if (parser_.is_done()) return false;
    if (peer_.takeInArrived() == PeerSending::open) return false;
    skipBufferedBody();
    return !parser_.is_done();
  }

  // Whether the connection can carry another request once the answer is out: the rest of the body
  // must be small enough to skip, and a client still waiting for "100 Continue" never sends it.
  bool bodyCanBeSkipped() const {
    if (parser_.is_done()) return true;
    if (expectsContinue_ && !continueSent_) return false;
    auto remaining = parser_.content_length_remaining();
    return remaining && *remaining <= kMaxDrainedBody;
  }

  bool skipRestOfBody() {
    char scratch[4096];
    std::uint64_t skipped = 0;
    while (skipped <= kMaxDrainedBody) {
      exchange::BodyRead read = readBody(scratch, sizeof scratch);
      if (read.state != exchange::BodyRead::State::data) return read.state == exchange::BodyRead::State::end;
      skipped += read.size;
    }
    return false;
  }

 private:
  // Parses the body bytes already in the buffer, dropping them; reads nothing from the socket.
  void skipBufferedBody() {
    char scratch[4096];
    while (!parser_.is_done() && buffer_.size() > 0) {
      parser_.bodyInto(scratch, sizeof scratch);
      error_code ec;
      const std::size_t parsed = parser_.put(buffer_.data(), ec);
      buffer_.consume(parsed);
      if (ec == beast::http::error::need_buffer) continue;
      if (ec || parsed == 0) return;
    }
  }

  bool sendContinue() {
    if (!expectsContinue_ || continueSent_) return true;
    continueSent_ = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expireWritesAt(Clock::now() + writeTimeout_);
    error_code ec;
    net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), ec);
    return !ec;
  }

  RequestHead& parser_;
  DeadlineStream& stream_;
  ReadBuffer& buffer_;
  Peer& peer_;
  RequestTarget target_;
  std::string remote_;
  bool expectsContinue_;
  std::chrono::milliseconds writeTimeout_;
  bool continueSent_ = false;
};

// Half-closes and reads what the client still sends for a moment, so that unread request bytes do
// not turn the close into a reset that destroys the answer on its way.
void closeGracefully(tcp::socket& socket, DeadlineStream& stream) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  stream.expireReadsAt(Clock::now() + std::chrono::milliseconds(500));
  char scratch[1024];
  for (std::size_t drained = 0; drained < kMaxDrainedBody && !ec;)
    drained += stream.read_some(net::buffer(scratch), ec);
}

void answerMalformed(tcp::socket& socket, DeadlineStream& stream, const Service& service, unsigned version,
                     int status) {
  stream.expireWritesAt(Clock::now() + service.settings.writeTimeout);
  beast::http::response<beast::http::string_body> answer(static_cast<beast::http::status>(status), version == 10 ? 10 : 11);
  answer.set(beast::http::field::content_type, "text/plain; charset=utf-8");
  answer.set(beast::http::field::date, httpDate(std::chrono::system_clock::now()));
  answer.set(beast::http::field::connection, "close");
  service.standingHeaders.applyTo(answer.base());
  answer.body() = std::to_string(status) + " " + std::string(beast::http::obsolete_reason(answer.result()));
  answer.prepare_payload();
  error_code ec;
  beast::http::write(stream, answer, ec);
  closeGracefully(socket, stream);
}

// From a request's head to its answer, the connection is not one to abort for room.
class RequestInProgress {
 public:
  explicit RequestInProgress(const ConnectionSlot& slot) : slot_(slot), started_(slot_.table.requestStarted(slot_.id)) {}
  ~RequestInProgress() {
    if (started_) slot_.table.requestEnded(slot_.id);
  }
  RequestInProgress(const RequestInProgress&) = delete;
  RequestInProgress& operator=(const RequestInProgress&) = delete;

  // False when the table aborted the connection for room before its request could be marked.
  bool started() const { return started_; }

 private:
  const ConnectionSlot& slot_;
  const bool started_;
};

// Set up once a connection sends a request, not when it opens: under Wine each of these is a round
// trip to the system, and a flood of connections that never send one should cost as little as can be.
void describeOnFirstRequest(tcp::socket& socket, std::string& remote) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  remote = describeEndpoint(socket.remote_endpoint(ec));
}

// One request: false when the connection is to end after it. The ways out: no head (the client
// closed, a time-out, an abort), a malformed one or one that found no room in the connections' read
// buffers (503), which the server answers itself; the table aborted the connection for room before
// the request could count as in progress; a head that the server refuses; a failed handler ("http:
// panic serving"); an answer that could not be written whole; a body left too long to skip.
// Otherwise true: the connection carries the next request.
bool serveRequest(const Service& service, tcp::socket& socket, DeadlineStream& stream,
                  ReadBuffer& buffer, BufferRoom& room, std::string& remote, const ConnectionSlot& slot) {
  stream.expireReadsAt(Clock::now() + service.settings.readTimeout);
  RequestHead parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(service.settings.maxHeadBytes, UINT32_MAX)));
  parser.body_limit(boost::none);
  error_code ec;
  room.refused = false;
  beast::http::read_header(stream, buffer, parser, ec);
  if (ec) {
    if (ec == beast::http::error::buffer_overflow && room.refused) {
      answerMalformed(socket, stream, service, 11, 503);
    } else if (isParseError(ec)) {
      const auto received = buffer.data();
      const std::string_view head(static_cast<const char*>(received.data()), received.size());
      answerMalformed(socket, stream, service, 11, statusForParseError(ec, parser, head));
    }
    return false;
  }
  // Aborted for room while its head was on the way: its answer could never go out, so its handler
  // (a payment at the PIN pad, say) must not run. A client that resends a request on a closed
  // kept-alive connection may do so safely.
  RequestInProgress inProgress(slot);
  if (!inProgress.started()) return false;
  if (remote.empty()) describeOnFirstRequest(socket, remote);

  HeadVerdict verdict = judgeHead(parser);
  if (const auto* refused = std::get_if<RefusedHead>(&verdict)) {
    answerMalformed(socket, stream, service, parser.version(), refused->status);
    return false;
  }

  bool expectsContinue = parser.version() >= 11 && parser.expect().has_value();
  Peer peer(stream, buffer, service.settings.resetWait);
  IncomingRequest request(parser, stream, buffer, peer, std::move(std::get<RequestTarget>(verdict)), remote,
                          expectsContinue, service.settings.writeTimeout);
  BufferedResponse response(stream, peer, parser.version(), parser.isHead(), service.settings.writeTimeout,
                            [&request, wanted = parser.keep_alive()] { return wanted && request.bodyCanBeSkipped(); },
                            service.standingHeaders);
  try {
    service.handler(response, request);
  } catch (const std::exception& failure) {
    service.log.printf("http: panic serving %s: %s\n%s", remote, failure.what(), platform::describeCallStack(65536));
    return false;
  } catch (...) {
    service.log.printf("http: panic serving %s: %s\n%s", remote, "unknown exception", platform::describeCallStack(65536));
    return false;
  }
  if (!response.finish()) {
    closeGracefully(socket, stream);
    return false;
  }
  if (!request.skipRestOfBody()) {
    closeGracefully(socket, stream);
    return false;
  }
  return true;
}

}  // namespace

void serveConnection(const Service& service, tcp::socket& socket, const ConnectionSlot& slot) {
  std::string remote;
  DeadlineStream stream(socket);
  BufferRoom room{*service.readBuffers};
  // Room for the largest head and one read beyond it, never twice that.
  ReadBuffer buffer(service.settings.maxHeadBytes + kReadPieceBytes, BudgetedAllocator<char>(room));
  while (serveRequest(service, socket, stream, buffer, room, remote, slot)) giveBackExcess(buffer);
}

}  // namespace http
