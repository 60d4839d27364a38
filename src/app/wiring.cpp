#include "app/wiring.hpp"

#include "app/version.hpp"
#include "http/service.hpp"
#include "operations/operations.hpp"

namespace app {

std::vector<http::Route> serviceRoutes() {
  return {
      {"/ZELKA/Init", "POST", operations::zelkaInit},
      {"/ZELKA/Stop", "POST", operations::zelkaStop},
      {"/ZELKA/Pago", "POST", operations::zelkaPago},
      {"/ZELKA/Devolucion", "POST", operations::zelkaDevolucion},
      {"/ZELKA/Devolucionterminal", "POST", operations::zelkaDevolucionTerminal},
      {"/ZELKA/Devoluciontarjeta", "POST", operations::zelkaDevolucionTarjeta},
      {"/ZELKA/Cancelar", "POST", operations::zelkaCancelar},
      {"/ZELKA/Ping", "GET", http::zelkaPing},
      {"/ZELKA/Operacion", "GET", operations::zelkaOperacion},
  };
}

std::string tooltipText(std::string_view ip, std::string_view port) {
  std::string text = "ZELKA proxy version ";
  text += kVersion;
  text += " listening on ";
  text += ip;
  text += ':';
  text += port;
  return text;
}

}  // namespace app
