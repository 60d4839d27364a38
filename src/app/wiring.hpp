#pragma once
// The pieces the entry puts together: the service's routes, the tray's tooltip and what the loaded
// payment library changes in them.
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "http/standing_headers.hpp"
#include "terminal/library_identity.hpp"

namespace app {

// The routes, in their order: the seven terminal operations, the health check and the lookup of
// an operation's outcome.
std::vector<http::Route> serviceRoutes();

// "ZELKA proxy version 1.2.0 listening on <ip>:<port>".
std::string tooltipText(std::string_view ip, std::string_view port);

// Once the payment library has loaded: "SIMULADOR" after the version when it is our simulator, and
// on a second line the library's folder when that is not the program's own, shortened to what the
// notification area shows (dropped when the first line leaves no room).
std::string tooltipText(std::string_view ip, std::string_view port, const terminal::LoadedLibrary& library);

// The header that tells clients the answers come from our simulator.
inline constexpr std::string_view kSimulatorHeader = "X-Zelka-Simulador";

// Every answer from now on says so when the loaded library is our simulator.
void markAnswersFor(const terminal::LoadedLibrary& library, http::StandingHeaders& answerHeaders);

}  // namespace app
