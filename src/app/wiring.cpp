#include "app/wiring.hpp"

#include "app/version.hpp"
#include "exchange/header_names.hpp"
#include "http/service.hpp"
#include "operations/operations.hpp"
#include "text/utf.hpp"
#include "tray/tooltip.hpp"

namespace app {

std::vector<http::Route> serviceRoutes(exchange::Handler statusPage) {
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
      {"/ZELKA/Estado", "GET", std::move(statusPage)},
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

// What the tooltip's limit leaves for one more line below the text.
std::size_t roomBelow(const std::string& text) {
  const std::size_t used = text::utf16Length(text) + 1;  // the text and a line break
  return used >= tray::kTooltipUnits ? 0 : tray::kTooltipUnits - used;
}

void addLine(std::string& text, const std::string& line) {
  if (!line.empty()) text += "\n" + line;
}

}  // namespace

std::string tooltipText(const TooltipFacts& facts) {
  std::string text = firstTooltipLine(facts.ip, facts.port, facts.library && facts.library->simulator);
  if (facts.journalFailure) {
    const std::string line = "operaciones.jsonl cannot be written: " + *facts.journalFailure;
    addLine(text, tray::shortenedText(line, roomBelow(text)));
  }
  if (facts.library && facts.library->origin != terminal::LibraryOrigin::programFolder) {
    const std::string_view folder = terminal::folderOf(facts.library->path);
    if (!folder.empty()) addLine(text, tray::shortenedFolder(folder, roomBelow(text)));
  }
  return text;
}

void markAnswersFor(const terminal::LoadedLibrary& library, http::StandingHeaders& answerHeaders) {
  if (library.simulator) answerHeaders.set(exchange::kSimulatorHeader, "1");
}

}  // namespace app
