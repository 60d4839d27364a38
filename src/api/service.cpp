/*
 * Builds the route table and runs the listener that feeds it. Each request reaches router->serve
 * through the lambda handed to the listener, and the ping handler here answers through
 * ResponseWithJSON. The address and port are plain globals without a lock, so they must hold their
 * final values before runService reads them.
 */
#include "api/service.hpp"

#include "api/operations.hpp"
#include "api/server.hpp"
#include "shell/logger.hpp"

namespace api {

std::string ip = "127.0.0.1";
std::string port = "2704";

// The headers are set before the status and the body, the order in which HTTP sends them.
void ResponseWithJSON(ResponseWriter& w, std::string_view json, int code) {
  w.setHeader("Access-Control-Allow-Origin", "*");
  w.setHeader("Content-Type", "text/plain; charset=iso-8859-15");
  w.writeHeader(code);
  w.write(json);
}

void zelkaPing(ResponseWriter& w, Request&) {
  shell::logger().printf("\n%s zelkaPing\n\n", shell::stamp());
  ResponseWithJSON(w, "Pong", 200);
}

Router makeRouter() {
  return Router({
      {"/ZELKA/Init", "POST", zelkaInit},
      {"/ZELKA/Stop", "POST", zelkaStop},
      {"/ZELKA/Pago", "POST", zelkaPago},
      {"/ZELKA/Devolucion", "POST", zelkaDevolucion},
      {"/ZELKA/Devolucionterminal", "POST", zelkaDevolucionTerminal},
      {"/ZELKA/Devoluciontarjeta", "POST", zelkaDevolucionTarjeta},
      {"/ZELKA/Cancelar", "POST", zelkaCancelar},
      {"/ZELKA/Ping", "GET", zelkaPing},
  });
}

void runService() {
  shell::Logger& log = shell::logger();
  log.printf("\n%s ZELKA proxy version %s listening on %s:%s\n\n", shell::stamp(), kVersion, ip, port);
  std::string error;
  std::unique_ptr<Listener> listener = Listener::open(ip, port, error);
  // One string carries the reason of either failure: open fills it when it gives no listener,
  // otherwise the text returned by serve replaces it, so the single record below covers both.
  if (listener) {
    auto router = std::make_shared<const Router>(makeRouter());
    error = listener->serve([router](ResponseWriter& w, Request& r) { router->serve(w, r); }, ServerSettings{}, log);
  }
  log.println({"Not started", error});
}

}  // namespace api
