#include "http/response.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>

namespace http {
namespace {

constexpr std::size_t kMaxBufferedBody = 2048;

// A 204 answer must not carry a Content-Length (RFC 9110, 8.6).
bool announcesLength(unsigned status) { return status != 204; }

}  // namespace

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

BufferedResponse::BufferedResponse(DeadlineStream& stream, Peer& peer, unsigned version, bool headRequest,
                                   std::chrono::milliseconds writeTimeout, std::function<bool()> mayKeepAlive,
                                   const StandingHeaders& standingHeaders)
    : stream_(stream), peer_(peer), headRequest_(headRequest), writeTimeout_(writeTimeout),
      mayKeepAlive_(std::move(mayKeepAlive)), standingHeaders_(standingHeaders) {
  answer_.version(version);
}

void BufferedResponse::setHeader(std::string_view name, std::string_view value) {
  if (phase_ == Phase::heading) answer_.set(name, value);
}

void BufferedResponse::writeHeader(int status) {
  if (phase_ != Phase::heading) return;
  answer_.result(static_cast<unsigned>(status));
  phase_ = Phase::holding;
}

void BufferedResponse::write(std::string_view bytes) {
  writeHeader(200);
  if (headRequest_) return;
  if (phase_ == Phase::holding) {
    if (answer_.body().size() + bytes.size() <= kMaxBufferedBody) {
      answer_.body() += bytes;
      return;
    }
    startStreaming();
  }
  sendBodyPart(bytes);
}

bool BufferedResponse::deliver() {
  complete();
  if (!error_ && !peer_.answerReached()) error_ = net::error::connection_reset;
  return !error_;
}

bool BufferedResponse::finish() {
  complete();
  // The connection carries another request only when the head that went out said so.
  return !error_ && answer_.keep_alive();
}

void BufferedResponse::complete() {
  if (phase_ == Phase::done) return;
  writeHeader(200);
  if (phase_ == Phase::holding)
    sendWhole();
  else
    endStream();
}

void BufferedResponse::sendWhole() {
  prepareHead();
  if (!headRequest_ && announcesLength(answer_.result_int())) answer_.content_length(answer_.body().size());
  startWriting();
  error_code ec;
  beast::http::write(stream_, answer_, ec);
  error_ = ec;
  phase_ = Phase::done;
}

void BufferedResponse::startStreaming() {
  prepareHead();
  if (answer_.version() >= 11)
    answer_.chunked(true);
  else
    answer_.keep_alive(false);
  std::string held;
  held.swap(answer_.body());
  beast::http::response_serializer<beast::http::string_body> serializer(answer_);
  startWriting();
  phase_ = Phase::streaming;
  error_code ec;
  beast::http::write_header(stream_, serializer, ec);
  endOnFailure(ec);
  sendBodyPart(held);
}

void BufferedResponse::sendBodyPart(std::string_view bytes) {
  if (phase_ != Phase::streaming || bytes.empty()) return;
  error_code ec;
  if (answer_.chunked())
    net::write(stream_, beast::http::make_chunk(net::const_buffer(bytes.data(), bytes.size())), ec);
  else
    net::write(stream_, net::const_buffer(bytes.data(), bytes.size()), ec);
  endOnFailure(ec);
}

void BufferedResponse::endStream() {
  error_code ec;
  if (answer_.chunked()) net::write(stream_, beast::http::make_chunk_last(), ec);
  error_ = ec;
  phase_ = Phase::done;
}

void BufferedResponse::prepareHead() {
  answer_.set(beast::http::field::date, httpDate(std::chrono::system_clock::now()));
  standingHeaders_.applyTo(answer_.base());
  answer_.keep_alive(mayKeepAlive_());
}

// The answer has writeTimeout_ from its first byte, however long the handler took.
void BufferedResponse::startWriting() { stream_.expireWritesAt(Clock::now() + writeTimeout_); }

// A failed write ends the answer: no later byte could be framed right after it.
void BufferedResponse::endOnFailure(const error_code& ec) {
  if (!ec) return;
  error_ = ec;
  phase_ = Phase::done;
}

}  // namespace http
