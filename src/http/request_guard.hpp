#pragma once
// What stands before the router for web pages: which origins may drive the terminal, which host
// names a request may give (against DNS rebinding), and the CORS preflight that lets a page send
// JSON. Without an origin list it lets everything through as it always did, answering preflights.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchange.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"

namespace http {

// The -origins value: every origin ("*"), or the listed ones ("https://pos.example.com", "null"
// for pages opened from files).
struct OriginPolicy {
  bool anyOrigin = true;
  std::vector<std::string> allowed;  // lower case, without a trailing "/"
};

// "*" or a comma-separated list; nullopt, and what is wrong, for an entry that is not an origin.
std::optional<OriginPolicy> parseOriginPolicy(std::string_view list, std::string& problem);

// Whether the -ip value is a loopback address or "localhost": the service is then reachable only
// from this machine, and only a DNS-rebinding page could bring it a foreign host name.
bool isLoopbackListenAddress(std::string_view ip);

// Whether a Host header names this machine: "localhost" or a loopback address, any port or none.
bool isLocalHostHeader(std::string_view host);

// What a refused request was refused for, with the value it gave.
enum class RefusedBy { origin, host };
using RefusalListener = std::function<void(RefusedBy reason, std::string_view value)>;

struct GuardSettings {
  OriginPolicy origins;
  bool listensOnLoopback = true;
  RefusalListener onRefusal;  // told of each 403, on the connection's thread; may be empty
};

class RequestGuard {
 public:
  // routes: the paths and methods that a preflight may be answered for; next serves the rest.
  RequestGuard(GuardSettings settings, const std::vector<Route>& routes, exchange::Handler next, logging::Logger& log);

  // With an origin list: 403 (logged) for an origin not in it or, on loopback, a host that is not
  // this machine; as {"error": ...} on a route that answers JSON to a request that asks for it. A
  // preflight for a known route from an allowed origin: 204. Everything else goes to next, an
  // allowed origin named in its answer instead of "*".
  void serve(exchange::ResponseWriter& w, exchange::Request& r) const;

 private:
  struct RouteMethod {
    std::string path;
    std::string method;
    bool answersJsonOnRequest;
  };

  bool originAllowed(std::string_view origin) const;
  const RouteMethod* routeFor(std::string_view path) const;
  void refuse(exchange::ResponseWriter& w, const exchange::Request& r, std::string_view text) const;
  void answerPreflight(exchange::ResponseWriter& w, exchange::Request& r, std::string_view origin,
                       std::string_view method) const;

  GuardSettings settings_;
  std::vector<RouteMethod> routes_;
  exchange::Handler next_;
  logging::Logger& log_;
};

}  // namespace http
