/*
 * Accepts TCP connections and speaks HTTP/1.x on them with blocking calls, one thread per
 * connection. Listener::open binds the address; serve then loops over accept and starts a thread
 * that answers requests one after another until one must end the connection. For a request,
 * RequestParser takes the head, serveRequest refuses a bad one itself or calls the handler,
 * IncomingRequest pulls the body when asked and BufferedResponse writes the answer. They work
 * through one DeadlineStream, and one read buffer lives as long as the connection, so the rest of
 * a body has to be skipped before the next head is read.
 */
#include "api/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include "api/router.hpp"
#include "platform/platform.hpp"

namespace api {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxBufferedBody = 2048;
// Shared limit for unread request bytes: it decides whether a connection can be kept, stops
// skipRestOfBody and bounds the reading in closeGracefully.
constexpr std::uint64_t kMaxDrainedBody = 256 * 1024;

// A blocking socket whose reads and writes fail with timed_out once their deadline has passed. The
// wait happens inside the transfer, bounded by the socket's own time-out, which is reset only when
// it drifts from the time left: a kept-alive connection costs nothing extra per request.
class DeadlineStream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit DeadlineStream(tcp::socket& socket) : socket_(socket) {}
  executor_type get_executor() { return socket_.get_executor(); }

  void expireReadsAt(Clock::time_point deadline) { reads_.deadline = deadline; }
  void expireWritesAt(Clock::time_point deadline) { writes_.deadline = deadline; }

  // Fills just the first non-empty buffer. A short read is allowed by the stream contract, and the
  // caller asks again if it needs more.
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
    // At most 16 pieces go out in one gathered send. Whatever is left over counts as a short
    // write, and net::write calls again for the rest.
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
  // Reads and writes have separate deadlines and separate socket time-outs. The default deadline
  // is the clock's epoch, so expireReadsAt or expireWritesAt must be called before the first
  // transfer.
  struct Direction {
    Clock::time_point deadline{};
    long long timeoutSet = 0;  // milliseconds the socket waits now; 0 until first set
  };

  // Makes sure the socket's own time-out roughly matches the time left, and fails without touching
  // the socket once the deadline has passed. With 10000 ms set, 9800 ms left changes nothing,
  // while 9700 ms left sets the time-out again. The price of the saved system calls is that a
  // transfer may overrun its deadline by up to 250 ms.
  bool arm(Direction& direction, bool forSend, error_code& ec) {
    constexpr long long kDrift = 250;
    // Rounded up, so that a remainder below one millisecond still counts as 1 instead of being
    // taken for an expired deadline.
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

  // Translates the platform's result into Asio errors. A close by the peer has to become eof,
  // because Beast's read functions recognise that value and turn it into end_of_stream or
  // partial_message, which isParseError looks for.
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

// Uses its own English name tables because HTTP dates must not follow the locale. system_clock
// counts in UTC, so no zone conversion is needed; c_encoding gives 0 for Sunday, matching kDays,
// while months start at 1, hence the minus one.
std::string httpDate(std::chrono::system_clock::time_point now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto day = std::chrono::floor<std::chrono::days>(now);
  std::chrono::year_month_day date(day);
  std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now - day));
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[std::chrono::weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string describeEndpoint(const tcp::endpoint& endpoint) {
  std::string address = endpoint.address().to_string();
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

// Keeps only what the server looks at, so that a header field may be as large as the whole head
// (Beast's own message type caps a field at 64 KiB), and hands body bytes straight to the reader.
class RequestParser final : public http::basic_parser<true> {
 public:
  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }
  unsigned version() const { return version_; }
  bool isHead() const { return verb_ == http::verb::head; }
  int hostCount() const { return hostCount_; }
  int transferEncodingCount() const { return transferEncodingCount_; }
  std::string_view transferEncoding() const { return transferEncoding_; }
  const std::optional<std::string>& expect() const { return expect_; }

  // Where the next body bytes go.
  void bodyInto(char* data, std::size_t capacity) {
    out_ = data;
    outLeft_ = capacity;
  }
  std::size_t bodyRoomLeft() const { return outLeft_; }

 private:
  void on_request_impl(http::verb verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       error_code&) override {
    verb_ = verb;
    // Copied, because the views point into the read buffer, which later reads of the body reuse.
    method_ = std::string(method);
    target_ = std::string(target);
    version_ = static_cast<unsigned>(version);
  }

  void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override { ec = http::error::bad_version; }

  // Counts Host and Transfer-Encoding instead of just storing them, so that rejectHead can refuse
  // repeated fields. For Transfer-Encoding and Expect the last value stays.
  void on_field_impl(http::field name, boost::beast::string_view, boost::beast::string_view value, error_code&) override {
    if (name == http::field::host) {
      ++hostCount_;
    } else if (name == http::field::transfer_encoding) {
      ++transferEncodingCount_;
      transferEncoding_ = std::string(value);
    } else if (name == http::field::expect) {
      expect_ = std::string(value);
    }
  }

  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  void on_finish_impl(error_code&) override {}

  std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override { return take(body, ec); }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override { return take(body, ec); }

  // Takes as much as the handler's memory holds and reports the amount, so the parser leaves the
  // rest in the read buffer. With no room left, need_buffer stops the parse; readBody treats that
  // as a pause, not as a failure.
  std::size_t take(boost::beast::string_view body, error_code& ec) {
    std::size_t n = std::min(body.size(), outLeft_);
    if (n == 0) {
      ec = http::error::need_buffer;
      return 0;
    }
    std::memcpy(out_, body.data(), n);
    out_ += n;
    outLeft_ -= n;
    return n;
  }

  http::verb verb_ = http::verb::unknown;
  std::string method_;
  std::string target_;
  // Ten times the major version plus the minor one: 11 is HTTP/1.1 and 10 is HTTP/1.0.
  unsigned version_ = 11;
  int hostCount_ = 0;
  int transferEncodingCount_ = 0;
  std::string transferEncoding_;
  std::optional<std::string> expect_;
  char* out_ = nullptr;
  std::size_t outLeft_ = 0;
};

struct RequestTarget {
  std::string path;
  std::string rawQuery;
};

// Origin form ("/a?b") or absolute form ("http://host/a?b"); nullopt for anything else or a bad
// percent escape.
std::optional<RequestTarget> parseTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  if (target[0] != '/') {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    auto pathStart = target.find_first_of("/?", scheme + 3);
    target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
  }
  auto question = target.find('?');
  // The split comes before the decoding, so an escaped question mark stays part of the path. The
  // query is handed on undecoded.
  auto decoded = percentDecode(target.substr(0, question));
  if (!decoded) return std::nullopt;
  RequestTarget parsed{std::move(*decoded), {}};
  if (question != std::string_view::npos) parsed.rawQuery = std::string(target.substr(question + 1));
  return parsed;
}

// Passing both ends makes texts of different length unequal. The casts matter because std::tolower
// is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The status the server answers by itself for a request head it will not hand on, or 0.
int rejectHead(const RequestParser& head) {
  // The order decides which status wins when several rules are broken. A version of 20 gives 20 /
  // 10 = 2 and thus 505. HTTP/1.1 needs exactly one Host field, whereas an HTTP/1.0 request may
  // come without one, and its Expect field is ignored.
  if (head.version() / 10 != 1) return 505;
  if (head.version() >= 11 && head.hostCount() != 1) return 400;
  if (head.transferEncodingCount() > 1 ||
      (head.transferEncodingCount() == 1 && !equalsIgnoringCase(trimmed(head.transferEncoding()), "chunked")))
    return 501;
  if (head.version() >= 11 && head.expect() && !equalsIgnoringCase(trimmed(*head.expect()), "100-continue"))
    return 417;
  return 0;
}

// Maps the parse errors that have a status of their own; any other syntax error in the head is a
// plain 400.
int statusForParseError(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::bad_transfer_encoding) return 501;
  if (ec == http::error::bad_version) return 505;
  return 400;
}

// Tells bad HTTP from a broken or silent connection by the error's category. A client that closes
// between requests (end_of_stream) or in the middle of a head (partial_message) gets no answer,
// and neither does a time-out.
bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One instance serves all connection threads, so the handler is called from several threads at
// once. The two raw pointers own nothing: the counter lives in Listener::State, which each thread
// keeps alive, and the logger must outlive the threads.
struct ConnectionShared {
  std::shared_ptr<net::io_context> context;
  Handler handler;
  ServerSettings settings;
  shell::Logger* log;
  std::atomic<int>* openConnections;
};

// The request as a handler sees it; reads the body from the connection on demand.
class IncomingRequest final : public Request {
 public:
  IncomingRequest(RequestParser& parser, DeadlineStream& stream, boost::beast::flat_buffer& buffer,
                  RequestTarget target, std::string remote, bool expectsContinue)
      : parser_(parser), stream_(stream), buffer_(buffer), target_(std::move(target)),
        remote_(std::move(remote)), expectsContinue_(expectsContinue) {}

  std::string_view method() const override { return parser_.method(); }
  std::string_view path() const override { return target_.path; }
  std::string_view rawQuery() const override { return target_.rawQuery; }
  std::string_view remoteAddress() const override { return remote_; }

  // Blocks until at least one body byte, the end or a failure. A result of data holds between 1
  // and capacity bytes, except that a capacity of 0 gives 0 bytes at once. The deadline set when
  // serveRequest began still applies, so a slow body uses up the same time as the head.
  BodyRead readBody(char* data, std::size_t capacity) override {
    if (parser_.is_done()) return {BodyRead::State::end, 0};
    if (capacity == 0) return {BodyRead::State::data, 0};
    if (!sendContinue()) return {BodyRead::State::failed, 0};
    // One read may consume nothing but a chunk header and deliver no body byte, hence the loop;
    // the output area is set again for each round.
    for (;;) {
      parser_.bodyInto(data, capacity);
      error_code ec;
      http::read_some(stream_, buffer_, parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      std::size_t received = capacity - parser_.bodyRoomLeft();
      // Checked before ec, so that bytes that arrived together with an error still reach the
      // caller.
      if (received > 0) return {BodyRead::State::data, received};
      if (ec) return {BodyRead::State::failed, 0};
      if (parser_.is_done()) return {BodyRead::State::end, 0};
    }
  }

  // Whether the connection can carry another request once the answer is out: the rest of the body
  // must be small enough to skip, and a client still waiting for "100 Continue" never sends it.
  bool bodyCanBeSkipped() const {
    if (parser_.is_done()) return true;
    if (expectsContinue_ && !continueSent_) return false;
    // Empty for a chunked body, whose remaining size is unknown, so an unfinished chunked body
    // ends the connection. With a Content-Length, 300000 unread bytes exceed the limit of 262144
    // and end it too, while 200000 are skipped.
    auto remaining = parser_.content_length_remaining();
    return remaining && *remaining <= kMaxDrainedBody;
  }

  // Reads and discards up to the end of the body; true means the buffer now stands at the next
  // request. It runs after the answer was sent, when bodyCanBeSkipped has ruled out a client still
  // waiting for "100 Continue", so readBody does not send that line late.
  bool skipRestOfBody() {
    char scratch[4096];
    std::uint64_t skipped = 0;
    while (skipped <= kMaxDrainedBody) {
      BodyRead read = readBody(scratch, sizeof scratch);
      if (read.state != BodyRead::State::data) return read.state == BodyRead::State::end;
      skipped += read.size;
    }
    return false;
  }

 private:
  // Called by readBody just before the first real read, so a handler that answers without reading
  // the body spares the client from sending it.
  bool sendContinue() {
    if (!expectsContinue_ || continueSent_) return true;
    // Set before the write, so the line is attempted once even if sending it fails.
    continueSent_ = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    error_code ec;
    net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), ec);
    return !ec;
  }

  RequestParser& parser_;
  DeadlineStream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestTarget target_;
  std::string remote_;
  bool expectsContinue_;
  bool continueSent_ = false;
};

// Holds back the first 2,048 bytes of the body: an answer that fits gets a Content-Length, a
// longer one is chunked (HTTP/1.1) or ends with the connection (HTTP/1.0).
class BufferedResponse final : public ResponseWriter {
 public:
  BufferedResponse(DeadlineStream& stream, unsigned version, bool headRequest, std::function<bool()> mayKeepAlive)
      : stream_(stream), headRequest_(headRequest), mayKeepAlive_(std::move(mayKeepAlive)) {
    // mayKeepAlive says whether the client asked for it and the rest of the exchange allows it.
    head_.version(version);
  }

  // Headers count until the status is fixed by writeHeader or the first write; later ones are
  // dropped.
  void setHeader(std::string_view name, std::string_view value) override {
    if (status_ == 0) head_.set(name, value);
  }

  // The first status wins. Setting it sends nothing yet: the head leaves with startStreaming or
  // finish.
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }

  // With 2000 bytes held, 48 more still fit the 2048, but 100 more do not: the head goes out, then
  // the 2000 held bytes, then the 100. From there on every write is sent directly. For a HEAD
  // request the bytes are dropped.
  void write(std::string_view bytes) override {
    writeHeader(200);
    if (failed_ || headRequest_) return;
    if (!streaming_) {
      if (body_.size() + bytes.size() <= kMaxBufferedBody) {
        body_ += bytes;
        return;
      }
      startStreaming();
      std::string held = std::move(body_);
      sendBodyPart(held);
    }
    sendBodyPart(bytes);
  }

  // Sends whatever the handler left; false when the connection must not carry another request.
  bool finish() {
    // A handler that wrote nothing at all gets an empty 200.
    writeHeader(200);
    if (!streaming_) {
      prepareHead();
      http::response<http::string_body> whole(std::move(head_.base()), std::move(body_));
      // The body of a HEAD answer was dropped in write, so its size says nothing about what GET
      // would return and no Content-Length is set.
      if (!headRequest_) whole.content_length(whole.body().size());
      error_code ec;
      http::write(stream_, whole, ec);
      failed_ = failed_ || ec;
    } else if (head_.chunked()) {
      error_code ec;
      net::write(stream_, http::make_chunk_last(), ec);
      failed_ = failed_ || ec;
    }
    return !failed_ && keepAlive_;
  }

 private:
  void prepareHead() {
    head_.result(static_cast<unsigned>(status_));
    head_.set(http::field::date, httpDate(std::chrono::system_clock::now()));
    // Asked as late as possible, when the head is about to leave, because the result depends on
    // how much of the body the handler has read by then.
    keepAlive_ = mayKeepAlive_();
    head_.keep_alive(keepAlive_);
  }

  void startStreaming() {
    streaming_ = true;
    prepareHead();
    if (head_.version() >= 11) {
      head_.chunked(true);
    } else {
      // HTTP/1.0 has no chunked encoding, so the close marks the end of the body and the
      // connection cannot be kept.
      keepAlive_ = false;
      head_.keep_alive(false);
    }
    http::response_serializer<http::empty_body> serializer(head_);
    error_code ec;
    http::write_header(stream_, serializer, ec);
    failed_ = failed_ || ec;
  }

  void sendBodyPart(std::string_view bytes) {
    // An empty chunk would tell the client that the body is complete, so empty parts are left out.
    if (failed_ || bytes.empty()) return;
    error_code ec;
    if (head_.chunked())
      net::write(stream_, http::make_chunk(net::const_buffer(bytes.data(), bytes.size())), ec);
    else
      net::write(stream_, net::const_buffer(bytes.data(), bytes.size()), ec);
    failed_ = failed_ || ec;
  }

  DeadlineStream& stream_;
  bool headRequest_;
  std::function<bool()> mayKeepAlive_;
  http::response<http::empty_body> head_;
  int status_ = 0;
  std::string body_;
  bool streaming_ = false;
  bool failed_ = false;
  bool keepAlive_ = false;
};

// Half-closes and reads what the client still sends for a moment, so that unread request bytes do
// not turn the close into a reset that destroys the answer on its way.
void closeGracefully(tcp::socket& socket, DeadlineStream& stream) {
  error_code ec;
  // The sending side is closed first so that the client sees the end of the answer and closes in
  // turn. The loop then ends at that close, at another error, after 500 ms or at 256 KiB.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  stream.expireReadsAt(Clock::now() + std::chrono::milliseconds(500));
  char scratch[1024];
  for (std::size_t drained = 0; drained < kMaxDrainedBody && !ec;)
    drained += stream.read_some(net::buffer(scratch), ec);
}

void answerMalformed(tcp::socket& socket, DeadlineStream& stream, const ServerSettings& settings, unsigned version,
                     int status) {
  stream.expireWritesAt(Clock::now() + settings.writeTimeout);
  // A request with any version other than 1.0 is answered as HTTP/1.1, including one whose version
  // was refused.
  http::response<http::string_body> answer(static_cast<http::status>(status), version == 10 ? 10 : 11);
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.set(http::field::date, httpDate(std::chrono::system_clock::now()));
  answer.set(http::field::connection, "close");
  answer.body() = std::to_string(status) + " " + std::string(http::obsolete_reason(answer.result()));
  answer.prepare_payload();
  error_code ec;
  http::write(stream, answer, ec);
  closeGracefully(socket, stream);
}

// One request: false when the connection is to end after it.
bool serveRequest(const ConnectionShared& shared, tcp::socket& socket, DeadlineStream& stream,
                  boost::beast::flat_buffer& buffer, const std::string& remote) {
  // Set before the first byte of the head arrives, so this time also limits how long a kept-alive
  // connection may sit idle.
  stream.expireReadsAt(Clock::now() + shared.settings.readTimeout);
  RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(shared.settings.maxHeadBytes, UINT32_MAX)));
  // Removes Beast's default limit on the body size; how much is read is up to the handler and,
  // afterwards, to kMaxDrainedBody.
  parser.body_limit(boost::none);
  error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec) {
    // The version is passed as 11 because a head that failed to parse may not have given one.
    if (isParseError(ec)) answerMalformed(socket, stream, shared.settings, 11, statusForParseError(ec));
    return false;
  }
  // Starts before the handler runs, so the time the handler takes counts against the time for
  // sending the answer.
  stream.expireWritesAt(Clock::now() + shared.settings.writeTimeout);

  std::optional<RequestTarget> target = parseTarget(parser.target());
  int rejection = rejectHead(parser);
  if (rejection == 0 && !target) rejection = 400;
  if (rejection != 0) {
    answerMalformed(socket, stream, shared.settings, parser.version(), rejection);
    return false;
  }

  // rejectHead has let no other value than "100-continue" through for HTTP/1.1, so the presence of
  // the field is enough here.
  bool expectsContinue = parser.version() >= 11 && parser.expect().has_value();
  IncomingRequest request(parser, stream, buffer, std::move(*target), remote, expectsContinue);
  // The callback refers to request, which is declared first and therefore destroyed after
  // response.
  BufferedResponse response(stream, parser.version(), parser.isHead(),
                            [&request, wanted = parser.keep_alive()] { return wanted && request.bodyCanBeSkipped(); });
  try {
    shared.handler(response, request);
  } catch (const std::exception& failure) {
    // finish is not called after an exception, so an answer still held back is discarded and the
    // client just sees the connection end.
    shared.log->printf("http: panic serving %s: %s\n%s", remote, failure.what(), platform::describeCallStack(65536));
    return false;
  } catch (...) {
    shared.log->printf("http: panic serving %s: %s\n%s", remote, "unknown exception", platform::describeCallStack(65536));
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

void serveConnection(const ConnectionShared& shared, tcp::socket& socket) {
  error_code ec;
  // Turns off Nagle's algorithm, so that small writes such as chunks are not held back while
  // earlier data awaits acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  std::string remote = describeEndpoint(socket.remote_endpoint(ec));
  DeadlineStream stream(socket);
  // Lives across requests because one read may already bring in the start of the next request.
  boost::beast::flat_buffer buffer;
  while (serveRequest(shared, socket, stream, buffer, remote)) {
  }
}

// Accept errors that concern a single connection or a passing shortage, after which serve tries
// again. Any other error makes serve return.
bool isTemporary(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset || ec == net::error::try_again ||
         ec == net::error::interrupted || ec == net::error::timed_out;
}

std::string describeWait(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

}  // namespace

// The acceptor is built from the context and must be destroyed before it, so the order of these
// members matters.
struct Listener::State {
  std::shared_ptr<net::io_context> context = std::make_shared<net::io_context>(1);
  tcp::acceptor acceptor{*context};
  std::atomic<int> openConnections{0};
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}
Listener::~Listener() = default;

// Returns a listener that is already bound and listening, or null with the failed step named in
// error.
std::unique_ptr<Listener> Listener::open(std::string_view ip, std::string_view port, std::string& error) {
  auto state = std::make_shared<State>();
  std::string where = "listen tcp " + std::string(ip) + ":" + std::string(port) + ": ";
  std::string host(ip);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  bool numericPort = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  // The length test comes first, so that std::stoul cannot throw on a very long number. A port
  // that is not all digits goes to the resolver as a service name.
  if (numericPort && (port.size() > 5 || std::stoul(std::string(port)) > 65535)) {
    error = where + "invalid port";
    return nullptr;
  }

  error_code ec;
  tcp::endpoint endpoint;
  tcp::resolver resolver(*state->context);
  auto found = resolver.resolve(host.empty() ? "::" : host, std::string(port), tcp::resolver::passive, ec);
  if (!ec && host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), found.begin()->endpoint().port());
  } else if (!ec) {
    endpoint = found.begin()->endpoint();
  } else {
    error = where + "lookup: " + ec.message();
    return nullptr;
  }

  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec && host.empty()) acceptor.set_option(net::ip::v6_only(false), ec);
#ifndef _WIN32
  // On Windows this option would let another program take the port from under us.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (ec) {
    error = where + "socket: " + ec.message();
    return nullptr;
  }
  acceptor.bind(endpoint, ec);
  if (ec) {
    error = where + "bind: " + ec.message();
    return nullptr;
  }
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = where + "listen: " + ec.message();
    return nullptr;
  }
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

// Asks the socket instead of repeating the option, so after opening port "0" it gives the port the
// system chose.
std::uint16_t Listener::port() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::uintptr_t Listener::nativeHandle() const {
  return static_cast<std::uintptr_t>(const_cast<tcp::acceptor&>(state_->acceptor).native_handle());
}

int Listener::openConnections() const { return state_->openConnections.load(); }

// Blocks the calling thread for as long as connections can be accepted and returns the message of
// the error that ended it. Connection threads may still be running then.
std::string Listener::serve(Handler handler, const ServerSettings& settings, shell::Logger& log) {
  auto shared = std::make_shared<ConnectionShared>(
      ConnectionShared{state_->context, std::move(handler), settings, &log, &state_->openConnections});
  std::chrono::milliseconds backOff{0};
  for (;;) {
    error_code ec;
    auto socket = std::make_shared<tcp::socket>(*state_->context);
    state_->acceptor.accept(*socket, ec);
    if (ec) {
      if (!isTemporary(ec)) return ec.message();
      // The waits go 5, 10, 20 and so on up to 640 ms, then stay at 1000. A successful accept
      // starts the series afresh.
      backOff = backOff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backOff * 2, std::chrono::milliseconds(1000));
      log.printf("http: Accept error: %s; retrying in %s", ec.message(), describeWait(backOff));
      std::this_thread::sleep_for(backOff);
      continue;
    }
    backOff = std::chrono::milliseconds(0);
    // Counted before the thread starts, since a short connection could otherwise be subtracted
    // before it was added.
    ++state_->openConnections;
    // The thread keeps its own share of the server's state: it may outlive this loop.
    auto state = state_;
    bool started = platform::startThread(
        [shared, socket, state]() mutable {
          // An exception leaving the thread's function would end the whole process, so it ends
          // just this connection.
          try {
            serveConnection(*shared, *socket);
          } catch (...) {
          }
          // Let go before the count drops, and while state still keeps alive the io_context the
          // socket belongs to.
          socket.reset();
          --state->openConnections;
        },
        settings.connectionStackBytes);
    // No thread will serve this client or lower the count, so both are undone here and the loop
    // goes on.
    if (!started) {
      socket->close(ec);
      --state_->openConnections;
    }
  }
}

}  // namespace api
