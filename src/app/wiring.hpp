#pragma once
// The pieces the entry puts together: the service's routes, the tray's tooltip and what the loaded
// payment library changes in them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "http/standing_headers.hpp"
#include "terminal/library_identity.hpp"

namespace app {

// The routes, in their order: the seven terminal operations, the health check, the lookup of an
// operation's outcome and the technician's status page.
std::vector<http::Route> serviceRoutes(exchange::Handler statusPage);

// What the tooltip tells; its parts come from the ready step, the library's first load and the
// journal, on different threads.
struct TooltipFacts {
  std::string ip;
  std::string port;
  std::optional<terminal::LoadedLibrary> library;  // once loaded
  std::optional<std::string> journalFailure;       // while the operations journal cannot be written
};

// "ZELKA proxy version 1.2.0 listening on <ip>:<port>", with "SIMULADOR" after the version when the
// loaded library is our simulator. Below it, while the journal cannot be written, a line that says
// so and why; then the library's folder when that is not the program's own. Each line is shortened
// to what the notification area shows, and dropped when the lines above leave it no room.
std::string tooltipText(const TooltipFacts& facts);

// Every answer from now on says so when the loaded library is our simulator.
void markAnswersFor(const terminal::LoadedLibrary& library, http::StandingHeaders& answerHeaders);

}  // namespace app
