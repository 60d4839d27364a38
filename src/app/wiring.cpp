#include "app/wiring.hpp"

#include "app/version.hpp"
#include "http/service.hpp"
#include "operations/operations.hpp"
#include "tray/tooltip.hpp"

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

namespace {

std::string firstTooltipLine(std::string_view ip, std::string_view port, bool simulator) {
  std::string text = "ZELKA proxy version ";
  text += kVersion;
  if (simulator) text += " SIMULADOR";
  text += " listening on ";
  text += ip;
  text += ':';
  text += port;
  return text;
}

}  // namespace

std::string tooltipText(std::string_view ip, std::string_view port) { return firstTooltipLine(ip, port, false); }

std::string tooltipText(std::string_view ip, std::string_view port, const terminal::LoadedLibrary& library) {
  std::string text = firstTooltipLine(ip, port, library.simulator);
  const std::string_view folder = terminal::folderOf(library.path);
  const std::size_t used = tray::utf16Units(text) + 1;  // the line and its line break
  if (library.origin == terminal::LibraryOrigin::programFolder || folder.empty() || used >= tray::kTooltipUnits)
    return text;
  return text + "\n" + tray::shortenedFolder(folder, tray::kTooltipUnits - used);
}

void markAnswersFor(const terminal::LoadedLibrary& library, http::StandingHeaders& answerHeaders) {
  if (library.simulator) answerHeaders.set(kSimulatorHeader, "1");
}

}  // namespace app
