#pragma once
// A request's head: the parser that reads it and the rules by which the server answers a head by
// itself instead of handing the request on. The rules need no socket, only the parsed head.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace http {

namespace beast = boost::beast;
using boost::system::error_code;

// Keeps only what the server looks at, so that a header field may be as large as the whole head
// (Beast's own message type caps a field at 64 KiB), and hands body bytes straight to the reader.
class RequestHead final : public beast::http::basic_parser<true> {
 public:
  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }
  unsigned version() const { return version_; }
  bool isHead() const { return verb_ == beast::http::verb::head; }
  int hostCount() const { return hostCount_; }
  int transferEncodingCount() const { return transferEncodingCount_; }
  bool hasContentLength() const { return hasContentLength_; }
  std::string_view transferEncoding() const { return transferEncoding_; }
  const std::optional<std::string>& expect() const { return expect_; }
  // Host, Origin or a CORS preflight header, for the request guard; nullopt for any other name.
  std::optional<std::string_view> keptField(std::string_view name) const;

  // Where the next body bytes go.
  void bodyInto(char* data, std::size_t capacity) {
    out_ = data;
    outLeft_ = capacity;
  }
  std::size_t bodyRoomLeft() const { return outLeft_; }

 private:
  void on_request_impl(beast::http::verb verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       error_code&) override {
    verb_ = verb;
    method_ = std::string(method);
    target_ = std::string(target);
    version_ = static_cast<unsigned>(version);
  }

  void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override { ec = beast::http::error::bad_version; }

  void on_field_impl(beast::http::field name, boost::beast::string_view nameText, boost::beast::string_view value,
                     error_code&) override {
    keepField(nameText, value);
    if (name == beast::http::field::host) {
      ++hostCount_;
    } else if (name == beast::http::field::transfer_encoding) {
      ++transferEncodingCount_;
      transferEncoding_ = std::string(value);
    } else if (name == beast::http::field::content_length) {
      hasContentLength_ = true;
    } else if (name == beast::http::field::expect) {
      expect_ = std::string(value);
    }
  }

  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  void on_finish_impl(error_code&) override {}

  std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override { return take(body, ec); }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override { return take(body, ec); }

  void keepField(std::string_view name, std::string_view value);

  std::size_t take(boost::beast::string_view body, error_code& ec) {
    std::size_t n = std::min(body.size(), outLeft_);
    if (n == 0) {
      ec = beast::http::error::need_buffer;
      return 0;
    }
    std::memcpy(out_, body.data(), n);
    out_ += n;
    outLeft_ -= n;
    return n;
  }

  beast::http::verb verb_ = beast::http::verb::unknown;
  std::string method_;
  std::string target_;
  unsigned version_ = 11;
  int hostCount_ = 0;
  int transferEncodingCount_ = 0;
  bool hasContentLength_ = false;
  std::string transferEncoding_;
  std::optional<std::string> expect_;
  std::vector<std::pair<std::string, std::string>> keptFields_;
  char* out_ = nullptr;
  std::size_t outLeft_ = 0;
};

struct RequestTarget {
  std::string path;      // percent escapes resolved
  std::string rawQuery;  // as sent, without the "?"
};

// Origin form ("/a?b") or absolute form ("http://host/a?b"); nullopt for anything else or a bad
// percent escape.
std::optional<RequestTarget> parseTarget(std::string_view target);

// A complete head that the server answers by itself, with the status (400, 417, 501, 505).
struct RefusedHead {
  int status;
};
// What becomes of a complete head: its target for the handler, or the server's own answer.
using HeadVerdict = std::variant<RequestTarget, RefusedHead>;
HeadVerdict judgeHead(const RequestHead& head);

// Whether a failed head read is the client's malformed request (answered), not a lost connection.
bool isParseError(const error_code& ec);
// The status that answers a head the parser refused, given the bytes it was reading: 431 over the
// size limit, 501 for an unknown transfer coding, 505 for a well-formed version other than 1.0 and
// 1.1, else 400 (a malformed version token, Content-Length together with Transfer-Encoding).
int statusForParseError(const error_code& ec, const RequestHead& head, std::string_view received);

}  // namespace http
