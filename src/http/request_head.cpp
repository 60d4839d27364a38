#include "http/request_head.hpp"

#include <algorithm>
#include <cctype>

#include "exchange/header_names.hpp"
#include "exchange/url.hpp"
#include "http/field_text.hpp"
#include "text/ascii.hpp"

namespace http {
namespace {

// The status the server answers by itself for a head the parser took (HTTP/1.0 or 1.1), or 0.
std::optional<int> rejectHead(const RequestHead& head) {
  if (head.version() >= 11 && head.hostCount() != 1) return 400;
  if (head.transferEncodingCount() > 1 ||
      (head.transferEncodingCount() == 1 && !text::equalsIgnoringAsciiCase(trimmed(head.transferEncoding()), "chunked")))
    return 501;
  if (head.version() >= 11 && head.expect() && !text::equalsIgnoringAsciiCase(trimmed(*head.expect()), "100-continue"))
    return 417;
  return std::nullopt;
}

// Whether the request line's last word is "HTTP/" with a digit, a dot and a digit: the parser
// refuses other versions and malformed ones alike, but only the first are 505.
bool hasWellFormedVersion(std::string_view received) {
  std::string_view line = received.substr(0, received.find("\r\n"));
  std::string_view version = line.substr(line.rfind(' ') + 1);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && isDigit(version[5]) && version[6] == '.' &&
         isDigit(version[7]);
}

// Accept: the status page answers JSON to a tool that asks for it.
constexpr std::string_view kKeptFields[] = {"Host", "Origin", "Accept", "Access-Control-Request-Method",
                                             "Access-Control-Request-Private-Network",
                                             exchange::kIdempotencyKeyHeader};

}  // namespace

std::optional<std::string_view> RequestHead::keptField(std::string_view name) const {
  for (const auto& [kept, value] : keptFields_)
    if (text::equalsIgnoringAsciiCase(kept, name)) return std::string_view(value);
  return std::nullopt;
}

void RequestHead::keepField(std::string_view name, std::string_view value) {
  for (std::string_view kept : kKeptFields) {
    if (!text::equalsIgnoringAsciiCase(kept, name)) continue;
    for (auto& [keptName, keptValue] : keptFields_) {
      if (keptName != kept) continue;
      keptValue += ", ";
      keptValue += value;
      return;
    }
    keptFields_.emplace_back(kept, value);
    return;
  }
}

std::optional<RequestTarget> parseTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  if (target[0] != '/') {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    auto pathStart = target.find_first_of("/?", scheme + 3);
    target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
  }
  auto question = target.find('?');
  auto decoded = exchange::percentDecode(target.substr(0, question));
  if (!decoded) return std::nullopt;
  RequestTarget parsed{std::move(*decoded), {}};
  if (question != std::string_view::npos) parsed.rawQuery = std::string(target.substr(question + 1));
  return parsed;
}

HeadVerdict judgeHead(const RequestHead& head) {
  if (const std::optional<int> status = rejectHead(head)) return RefusedHead{*status};
  std::optional<RequestTarget> target = parseTarget(head.target());
  if (!target) return RefusedHead{400};
  return std::move(*target);
}

int statusForParseError(const error_code& ec, const RequestHead& head, std::string_view received) {
  if (ec == beast::http::error::header_limit) return 431;
  // The parser refuses a transfer coding after a Content-Length as it refuses an unknown one.
  if (ec == beast::http::error::bad_transfer_encoding) return head.hasContentLength() ? 400 : 501;
  if (ec == beast::http::error::bad_version) return hasWellFormedVersion(received) ? 505 : 400;
  return 400;
}

bool isParseError(const error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::bad_method).category() &&
         ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message;
}

}  // namespace http
