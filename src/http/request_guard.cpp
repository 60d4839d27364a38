#include "http/request_guard.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "exchange/accept.hpp"
#include "exchange/header_names.hpp"
#include "http/field_text.hpp"
#include "text/address.hpp"
#include "text/ascii.hpp"

namespace http {
namespace {

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
// Long enough to spare a page a preflight before every operation; browsers cap it lower anyway.
constexpr std::string_view kPreflightMaxAgeSeconds = "600";

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Nothing, or ":" and a port (RFC 3986 allows it empty).
bool isPortSuffix(std::string_view text) { return text.empty() || (text.front() == ':' && allDigits(text.substr(1))); }

// Four decimal parts, the first 127: the whole 127.0.0.0/8 block is this machine.
bool isLoopbackIpv4(std::string_view text) {
  int first = -1;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t end = std::min(text.find('.'), text.size());
    std::string_view digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 3 || !allDigits(digits)) return false;
    int value = std::stoi(std::string(digits));
    if (value > 255) return false;
    if (part == 0) first = value;
    text.remove_prefix(end);
  }
  return text.empty() && first == 127;
}

// ::1, or an IPv4 loopback address mapped into IPv6.
bool isLoopbackIpv6(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::address_v6 address = boost::asio::ip::make_address_v6(std::string(text), ec);
  if (ec) return false;
  if (address.is_loopback()) return true;
  return address.is_v4_mapped() &&
         boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address).to_bytes()[0] == 127;
}

// scheme://host[:port], as browsers write an origin, or "null".
bool isOrigin(std::string_view origin) {
  if (origin == "null") return true;
  std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  std::string_view scheme = origin.substr(0, separator);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
    return false;
  std::string_view authority = origin.substr(separator + 3);
  if (authority.find_first_of("/?#@ \t") != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  return !host.empty() && host != "[]" && (port.empty() || (port.size() > 1 && isPortSuffix(port)));
}

// Where a handler lets every origin read its answer, names the one allowed origin instead, and
// tells caches that the answer depends on it.
class OriginNamingWriter final : public exchange::ResponseWriter {
 public:
  OriginNamingWriter(exchange::ResponseWriter& inner, std::string_view origin) : inner_(inner), origin_(origin) {}

  void setHeader(std::string_view name, std::string_view value) override {
    if (!text::equalsIgnoringAsciiCase(name, kAllowOrigin)) {
      inner_.setHeader(name, value);
      return;
    }
    inner_.setHeader(kAllowOrigin, origin_);
    inner_.setHeader("Vary", "Origin");
  }
  void writeHeader(int status) override { inner_.writeHeader(status); }
  void write(std::string_view bytes) override { inner_.write(bytes); }
  bool deliver() override { return inner_.deliver(); }

 private:
  exchange::ResponseWriter& inner_;
  std::string_view origin_;
};

}  // namespace

std::optional<OriginPolicy> parseOriginPolicy(std::string_view list, std::string& problem) {
  if (trimmed(list) == "*") return OriginPolicy{};
  OriginPolicy policy{false, {}};
  while (!list.empty()) {
    std::size_t comma = std::min(list.find(','), list.size());
    std::string_view entry = trimmed(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (entry.empty()) continue;
    std::string origin = text::asciiLowered(entry);
    if (origin.back() == '/') origin.pop_back();
    if (!isOrigin(origin)) {
      problem = "\"" + std::string(entry) + "\" is not an origin (scheme://host[:port], null, or * alone)";
      return std::nullopt;
    }
    policy.allowed.push_back(std::move(origin));
  }
  return policy;
}

bool isLoopbackListenAddress(std::string_view ip) {
  ip = text::withoutIpv6Brackets(ip);
  return text::equalsIgnoringAsciiCase(ip, "localhost") || isLoopbackIpv4(ip) || isLoopbackIpv6(ip);
}

bool isLocalHostHeader(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    return close != std::string_view::npos && isPortSuffix(host.substr(close + 1)) &&
           isLoopbackIpv6(host.substr(1, close - 1));
  }
  std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!isPortSuffix(host.substr(colon))) return false;
    host = host.substr(0, colon);
  }
  return text::equalsIgnoringAsciiCase(host, "localhost") || isLoopbackIpv4(host);
}

RequestGuard::RequestGuard(GuardSettings settings, const std::vector<Route>& routes, exchange::Handler next,
                           logging::Logger& log)
    : settings_(std::move(settings)), next_(std::move(next)), log_(log) {
  for (const Route& route : routes) routes_.push_back({route.path, route.method, route.answersJsonOnRequest});
}

void RequestGuard::serve(exchange::ResponseWriter& w, exchange::Request& r) const {
  const std::optional<std::string_view> origin = r.header("Origin");
  const bool anyOrigin = settings_.origins.anyOrigin;
  // With every origin allowed a rebinding page gains nothing that any page does not have already.
  if (!anyOrigin && settings_.listensOnLoopback) {
    if (std::optional<std::string_view> host = r.header("Host"); host && !isLocalHostHeader(*host)) {
      log_.stamped("http: host not allowed: %s", *host);
      if (settings_.onRefusal) settings_.onRefusal(RefusedBy::host, *host);
      refuse(w, r, "403 host not allowed");
      return;
    }
  }
  if (!anyOrigin && origin && !originAllowed(*origin)) {
    log_.stamped("http: origin not allowed: %s", *origin);
    if (settings_.onRefusal) settings_.onRefusal(RefusedBy::origin, *origin);
    refuse(w, r, "403 origin not allowed");
    return;
  }
  if (origin && r.method() == "OPTIONS" && r.header("Access-Control-Request-Method")) {
    if (const RouteMethod* route = routeFor(r.path())) {
      answerPreflight(w, r, *origin, route->method);
      return;
    }
  }
  if (anyOrigin || !origin) {
    next_(w, r);
    return;
  }
  OriginNamingWriter named(w, *origin);
  next_(named, r);
}

bool RequestGuard::originAllowed(std::string_view origin) const {
  return std::any_of(settings_.origins.allowed.begin(), settings_.origins.allowed.end(),
                     [origin](const std::string& allowed) { return text::equalsIgnoringAsciiCase(allowed, origin); });
}

// The text on a line of its own, or as the JSON the route would answer with; the texts are ASCII
// without quotes or backslashes, which a JSON string holds as they are.
void RequestGuard::refuse(exchange::ResponseWriter& w, const exchange::Request& r, std::string_view text) const {
  const auto route = std::find_if(routes_.begin(), routes_.end(), [&r](const RouteMethod& known) {
    return known.path == r.path() && known.method == r.method();
  });
  const bool asJson = route != routes_.end() && route->answersJsonOnRequest &&
                      exchange::answerFormFor(r.header("Accept")) == exchange::AnswerForm::json;
  w.setHeader("Content-Type", asJson ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(403);
  w.write(asJson ? "{\"error\":\"" + std::string(text) + "\"}" : std::string(text) + "\n");
}

const RequestGuard::RouteMethod* RequestGuard::routeFor(std::string_view path) const {
  auto found = std::find_if(routes_.begin(), routes_.end(), [path](const RouteMethod& route) { return route.path == path; });
  return found == routes_.end() ? nullptr : &*found;
}

void RequestGuard::answerPreflight(exchange::ResponseWriter& w, exchange::Request& r, std::string_view origin,
                                   std::string_view method) const {
  if (settings_.origins.anyOrigin) {
    w.setHeader(kAllowOrigin, "*");
  } else {
    w.setHeader(kAllowOrigin, origin);
    w.setHeader("Vary", "Origin");
  }
  w.setHeader("Access-Control-Allow-Methods", method);
  static const std::string allowed = "Content-Type, " + std::string(exchange::kIdempotencyKeyHeader);
  w.setHeader("Access-Control-Allow-Headers", allowed);
  w.setHeader("Access-Control-Max-Age", kPreflightMaxAgeSeconds);
  // Chrome asks before a page of a more public address space may reach this machine.
  if (std::optional<std::string_view> asks = r.header("Access-Control-Request-Private-Network");
      asks && text::equalsIgnoringAsciiCase(trimmed(*asks), "true"))
    w.setHeader("Access-Control-Allow-Private-Network", "true");
  w.writeHeader(204);
}

}  // namespace http
