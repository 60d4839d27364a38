#include "http/response.hpp"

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
bool announcesLength(int status) { return status != 204; }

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

BufferedResponse::BufferedResponse(DeadlineStream& stream, unsigned version, bool headRequest,
                                   std::chrono::milliseconds writeTimeout, std::function<bool()> mayKeepAlive,
                                   const StandingHeaders& standingHeaders)
    : stream_(stream), headRequest_(headRequest), writeTimeout_(writeTimeout), mayKeepAlive_(std::move(mayKeepAlive)),
      standingHeaders_(standingHeaders) {
  head_.version(version);
}

void BufferedResponse::setHeader(std::string_view name, std::string_view value) {
  if (status_ == 0) head_.set(name, value);
}

void BufferedResponse::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

void BufferedResponse::write(std::string_view bytes) {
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

bool BufferedResponse::deliver() {
  if (!completed_ && !writing_ && stream_.peerClosed()) {
    // The client is gone: whatever the system would still take from us, nobody reads it.
    completed_ = true;
    failed_ = true;
  }
  complete();
  return !failed_;
}

bool BufferedResponse::finish() {
  complete();
  return !failed_ && keepAlive_;
}

void BufferedResponse::complete() {
  if (completed_) return;
  completed_ = true;
  writeHeader(200);
  if (!streaming_) {
    prepareHead();
    beast::http::response<beast::http::string_body> whole(std::move(head_.base()), std::move(body_));
    if (!headRequest_ && announcesLength(status_)) whole.content_length(whole.body().size());
    startWriting();
    error_code ec;
    beast::http::write(stream_, whole, ec);
    failed_ = failed_ || ec;
  } else if (head_.chunked() && !failed_) {
    error_code ec;
    net::write(stream_, beast::http::make_chunk_last(), ec);
    failed_ = failed_ || ec;
  }
}

void BufferedResponse::startWriting() {
  if (writing_) return;
  writing_ = true;
  stream_.expireWritesAt(Clock::now() + writeTimeout_);
}

void BufferedResponse::prepareHead() {
  head_.result(static_cast<unsigned>(status_));
  head_.set(beast::http::field::date, httpDate(std::chrono::system_clock::now()));
  standingHeaders_.applyTo(head_.base());
  keepAlive_ = mayKeepAlive_();
  head_.keep_alive(keepAlive_);
}

void BufferedResponse::startStreaming() {
  streaming_ = true;
  prepareHead();
  if (head_.version() >= 11) {
    head_.chunked(true);
  } else {
    keepAlive_ = false;
    head_.keep_alive(false);
  }
  beast::http::response_serializer<beast::http::empty_body> serializer(head_);
  startWriting();
  error_code ec;
  beast::http::write_header(stream_, serializer, ec);
  failed_ = failed_ || ec;
}

void BufferedResponse::sendBodyPart(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  error_code ec;
  if (head_.chunked())
    net::write(stream_, beast::http::make_chunk(net::const_buffer(bytes.data(), bytes.size())), ec);
  else
    net::write(stream_, net::const_buffer(bytes.data(), bytes.size()), ec);
  failed_ = failed_ || ec;
}

}  // namespace http
