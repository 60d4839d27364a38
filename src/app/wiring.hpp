#pragma once
// The pieces the entry puts together: the service's routes, the tray's tooltip and what the loaded
// payment library changes in them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/listen_failure.hpp"
#include "http/router.hpp"
#include "http/standing_headers.hpp"
#include "operations/handlers.hpp"
#include "terminal/library_failure.hpp"
#include "terminal/library_identity.hpp"

namespace app {

// The routes, in their order: the seven terminal operations, the health check, the lookup of an
// operation's outcome and the technician's status page.
std::vector<http::Route> serviceRoutes(const operations::Handlers& handlers, exchange::Handler statusPage);

// What the tooltip tells; its parts come from the ready step, the library's first load and the
// journal, on different threads.
struct TooltipFacts {
  std::string ip;
  std::string port;
  std::optional<terminal::LoadedLibrary> library;  // once loaded
  std::optional<std::string> journalFailure;       // while the operations journal cannot be written
  std::optional<std::string> notServing;           // why the service could not start, once known
  std::size_t endsWaiting = 0;  // outcomes whose end line the journal keeps in memory until it can write it
  std::optional<std::string> logFailure = std::nullopt;  // while log.txt cannot be written: why
  std::optional<terminal::LibraryFailure> libraryFailure{};  // why the library could not serve, until it loads
};

// "ZELKA proxy version 1.2.0 listening on <ip>:<port>", with "SIMULADOR" after the version when the
// loaded library is our simulator. Below it, in Spanish: why the library could not serve the last
// operation (its folder shortened in the middle where the whole does not fit); why the service could
// not start; while the journal cannot be written, a line that says so, how many outcomes wait to be
// written, and why; while log.txt cannot be written, a line that says so and why; then the library's
// folder when that is not the program's own. Each line is shortened to what the notification area
// shows, and dropped when the lines above leave it no room.
std::string tooltipText(const TooltipFacts& facts);

// What the cashier is told, in the tooltip and a notification, when the service could not start:
// which program holds the port, that Windows keeps it, that the address is not this machine's, or
// the failure itself. ip is the address as given.
std::string notServingText(const http::ListenFailure& failure, const http::PortRefusal& refusal, std::string_view ip);

// The same for the log, with the owner's full path and where to look further; nothing for any other
// failure, which the "Not started" record names.
std::optional<std::string> notServingRecord(const http::ListenFailure& failure, const http::PortRefusal& refusal,
                             std::string_view ip);

// How often, with -reiniciar, a port that another program holds is tried again.
inline constexpr std::chrono::seconds kBindRetryPause{3};

// With -reiniciar: what the cashier is told while the port is tried again, when the failure is one
// that waiting can mend (another program holds the port, and may let it go); nothing for any other.
// Short enough to fit the tooltip's line with the program's name.
std::optional<std::string> retryingText(const http::ListenFailure& failure, const http::PortRefusal& refusal);

// What a second copy of the same session and port tells before it ends.
std::string alreadyServingText(std::string_view port);

// The address of the status page on the service's own address: a wildcard address by the loopback
// address of its family, an IPv6 address in brackets.
std::string statusPageUrl(std::string_view ip, std::string_view port);

// Every answer from now on says so when the loaded library is our simulator.
void markAnswersFor(const terminal::LoadedLibrary& library, http::StandingHeaders& answerHeaders);

}  // namespace app
