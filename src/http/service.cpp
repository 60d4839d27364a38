#include "http/service.hpp"

#include <memory>
#include <string>

#include "exchange/response.hpp"
#include "http/listener.hpp"
#include "log/logger.hpp"

namespace http {

void zelkaPing(exchange::ResponseWriter& w, exchange::Request&) {
  logging::logger().stamped("zelkaPing");
  exchange::ResponseWithJSON(w, "Pong", 200);
}

ListenFailure runService(std::string_view version, std::string_view ip, std::string_view port,
                         std::vector<Route> routes, OriginPolicy origins, RefusalListener onRefusal,
                         const StandingHeaders& standingHeaders, const BindRetry& retry) {
  logging::Logger& log = logging::logger();
  log.stamped("ZELKA proxy version %s listening on %s:%s", version, ip, port);
  ListenFailure failure;
  std::unique_ptr<Listener> listener = Listener::open(ip, port, failure);
  if (!listener) {
    log.println({"Not started", failure.text});
    while (!listener) {
      if (!retry.tryAgain(failure)) return failure;
      listener = Listener::open(ip, port, failure);
    }
    retry.bound();
  }
  auto router = std::make_shared<const Router>(routes);
  auto guard = std::make_shared<const RequestGuard>(
      GuardSettings{std::move(origins), isLoopbackListenAddress(ip), std::move(onRefusal)}, routes,
      [router](exchange::ResponseWriter& w, exchange::Request& r) { router->serve(w, r); }, log);
  failure = listener->serve([guard](exchange::ResponseWriter& w, exchange::Request& r) { guard->serve(w, r); },
                            ServerSettings{}, log, standingHeaders);
  log.println({"Not started", failure.text});
  return failure;
}

}  // namespace http
