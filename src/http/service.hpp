#pragma once
// The service's front door: the health check, and running the server on the chosen address.
#include <functional>
#include <string_view>
#include <vector>

#include "exchange/exchange.hpp"
#include "http/listen_failure.hpp"
#include "http/request_guard.hpp"
#include "http/router.hpp"
#include "http/standing_headers.hpp"

namespace http {

// GET /ZELKA/Ping: "Pong".
void zelkaPing(exchange::ResponseWriter& w, exchange::Request& r);

// What the service does when ip:port cannot be bound: tryAgain is told each failure and says whether
// to bind once more (after a pause of its own); bound is told when a bind after a failure succeeded.
// By default a failure is final.
struct BindRetry {
  std::function<bool(const ListenFailure&)> tryAgain = [](const ListenFailure&) { return false; };
  std::function<void()> bound = [] {};
};

// Logs the start record, binds ip:port and serves the routes behind the request guard, for the
// origins given, telling onRefusal of each request refused for its origin or host; every answer
// carries the standing headers. Returns only when serving has failed, after the "Not started" record,
// with what failed. A failed bind gets the record once, however often retry tries again.
ListenFailure runService(std::string_view version, std::string_view ip, std::string_view port,
                         std::vector<Route> routes, OriginPolicy origins, RefusalListener onRefusal,
                         const StandingHeaders& standingHeaders, const BindRetry& retry = {});

}  // namespace http
