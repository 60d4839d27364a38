#pragma once
// The service's front door: the health check, and running the server on the chosen address.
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

// Logs the start record, binds ip:port and serves the routes behind the request guard, for the
// origins given, telling onRefusal of each request refused for its origin or host; every answer
// carries the standing headers. Returns only when serving has failed, after the "Not started" record,
// with what failed.
ListenFailure runService(std::string_view version, std::string_view ip, std::string_view port,
                         std::vector<Route> routes, OriginPolicy origins, RefusalListener onRefusal,
                         const StandingHeaders& standingHeaders);

}  // namespace http
