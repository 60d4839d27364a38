/*
 * Joins the service's parts: it builds the route table, the tray tooltip, the Spanish and English
 * wordings for a service that could not listen, the status page's address and the simulator
 * header. The functions keep no state and work from the arguments passed in. The tooltip is built
 * top down, each line taking the room that the lines above it left, so its order is also its
 * priority. The three texts for a failed start branch on the same refusal reason, so a new reason
 * has to be considered in each of them.
 */
#include "app/wiring.hpp"

#include <boost/asio/ip/address.hpp>

#include "app/version.hpp"
#include "exchange/header_names.hpp"
#include "http/service.hpp"
#include "outcomes/journal_ownership.hpp"
#include "text/address.hpp"
#include "text/utf.hpp"
#include "text/windows_path.hpp"
#include "tray/tooltip.hpp"

namespace app {

namespace {

// A handler of the set as a route's handler; the set (one reference) is copied into it.
template <auto handler>
exchange::Handler bound(const operations::Handlers& handlers) {
  // The captured copy is const inside the lambda, so only const member functions of Handlers fit
  // as the template argument.
  return [handlers](exchange::ResponseWriter& w, exchange::Request& r) { (handlers.*handler)(w, r); };
}

// The terminal operations answer JSON to a request that asks for it.
constexpr bool kAnswersJsonOnRequest = true;

}  // namespace

std::vector<http::Route> serviceRoutes(const operations::Handlers& handlers, exchange::Handler statusPage) {
  using operations::Handlers;
  return {
      {"/ZELKA/Init", "POST", bound<&Handlers::zelkaInit>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Stop", "POST", bound<&Handlers::zelkaStop>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Pago", "POST", bound<&Handlers::zelkaPago>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Devolucion", "POST", bound<&Handlers::zelkaDevolucion>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Devolucionterminal", "POST", bound<&Handlers::zelkaDevolucionTerminal>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Devoluciontarjeta", "POST", bound<&Handlers::zelkaDevolucionTarjeta>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Cancelar", "POST", bound<&Handlers::zelkaCancelar>(handlers), kAnswersJsonOnRequest},
      {"/ZELKA/Ping", "GET", http::zelkaPing},
      {"/ZELKA/Operacion", "GET", bound<&Handlers::zelkaOperacion>(handlers)},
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
  // Counted in UTF-16 units, as the limit is. The comparison comes before the subtraction because
  // the type is unsigned and would wrap. With a limit of 100, a text of 60 units leaves 39, and
  // one of 99 leaves 0.
  const std::size_t used = text::utf16Length(text) + 1;  // the text and a line break
  return used >= tray::kTooltipUnits ? 0 : tray::kTooltipUnits - used;
}

void addLine(std::string& text, const std::string& line) {
  if (!line.empty()) text += "\n" + line;
}

// The library's failure in the room left: whole, or its folder shortened, or cut at the end.
std::string libraryFailureLine(const terminal::LibraryFailure& failure, std::size_t room) {
  const terminal::NoticeParts parts = terminal::failureNoticeParts(failure);
  const std::string whole = parts.lead + parts.folder + parts.tail;
  const std::size_t around = text::utf16Length(parts.lead) + text::utf16Length(parts.tail);
  // The folder is shortened only when that can help: the line is too long, there is a folder, and
  // lead and tail alone leave it some room. The last test also keeps the unsigned room - around
  // from wrapping. With room 60, a lead of 20 and a tail of 15, the folder gets 25 units; with a
  // lead and tail of 60 or more, the whole line is cut instead.
  if (text::utf16Length(whole) <= room || parts.folder.empty() || around >= room)
    return tray::shortenedText(whole, room);
  const std::string folder = tray::shortenedFolder(parts.folder, room - around);
  return tray::shortenedText(parts.lead + folder + parts.tail, room);
}

std::string journalLine(const TooltipFacts& facts) {
  std::string line = "operaciones.jsonl no se puede escribir";
  // Singular and plural are worded apart, and zero adds nothing: 3 waiting gives "(3 resultados
  // por escribir)" after the file's name.
  if (facts.endsWaiting == 1) line += " (1 resultado por escribir)";
  if (facts.endsWaiting > 1) line += " (" + std::to_string(facts.endsWaiting) + " resultados por escribir)";
  if (facts.journalFailure) line += ": " + std::string(outcomes::writeFailureForPeople(*facts.journalFailure));
  return line;
}

}  // namespace

std::string tooltipText(const TooltipFacts& facts) {
  // This line goes in whole. Each later call measures the text again with roomBelow, after the
  // previous line was added, so moving a line changes which ones get shortened or dropped.
  std::string text = firstTooltipLine(facts.ip, facts.port, facts.library && facts.library->simulator);
  if (facts.libraryFailure) addLine(text, libraryFailureLine(*facts.libraryFailure, roomBelow(text)));
  if (facts.notServing) addLine(text, tray::shortenedText(*facts.notServing, roomBelow(text)));
  // Outcomes still waiting are enough for this line, even when no failure is held; it then carries
  // the count without a reason.
  if (facts.journalFailure || facts.endsWaiting > 0) addLine(text, tray::shortenedText(journalLine(facts), roomBelow(text)));
  if (facts.logFailure)
    addLine(text, tray::shortenedText("log.txt no se puede escribir: " + *facts.logFailure, roomBelow(text)));
  if (facts.library && facts.library->origin != terminal::LibraryOrigin::programFolder) {
    const std::string_view folder = terminal::folderOf(facts.library->path);
    if (!folder.empty()) addLine(text, tray::shortenedFolder(folder, roomBelow(text)));
  }
  return text;
}

namespace {

// In an address, the "%" before an IPv6 zone is written "%25".
std::string withEncodedZone(std::string host) {
  // Only the first "%" is handled, and the zone must arrive unencoded: "fe80::1%eth0" becomes
  // "fe80::1%25eth0".
  if (const std::size_t zone = host.find('%'); zone != std::string::npos) host.insert(zone + 1, "25");
  return host;
}

}  // namespace

std::string notServingText(const http::ListenFailure& failure, const http::PortRefusal& refusal, std::string_view ip) {
  const std::string port = std::to_string(failure.endpoint.port());
  switch (refusal.reason) {
    case http::RefusalReason::inUse:
      // The wording follows how much is known of the holder: nothing, only its process id, or its
      // program too, shown to the cashier without the folder.
      if (!refusal.owner) return "El puerto " + port + " lo usa otro programa, que no se ha podido identificar";
      if (refusal.owner->image.empty())
        return "El puerto " + port + " lo usa otro programa (pid " + std::to_string(refusal.owner->processId) + ")";
      return "El puerto " + port + " lo usa otro programa: " + std::string(text::lastPathComponent(refusal.owner->image)) +
             " (pid " + std::to_string(refusal.owner->processId) + ")";
    case http::RefusalReason::reservedRange:
      return "El puerto " + port + " está en un rango reservado por Windows";
    case http::RefusalReason::notThisMachine:
      return "La dirección " + std::string(ip) + " no es de este equipo";
    case http::RefusalReason::other:
      break;
  }
  return "No se ha podido poner en marcha: " + failure.text;
}

std::optional<std::string> notServingRecord(const http::ListenFailure& failure, const http::PortRefusal& refusal,
                                            std::string_view ip) {
  const std::string port = "port " + std::to_string(failure.endpoint.port());
  switch (refusal.reason) {
    case http::RefusalReason::inUse:
      if (!refusal.owner) return port + " is in use by a program that the system's table does not name";
      if (refusal.owner->image.empty())
        return port + " is in use by process " + std::to_string(refusal.owner->processId) +
               ", whose program cannot be read";
      return port + " is in use by " + refusal.owner->image + " (pid " + std::to_string(refusal.owner->processId) + ")";
    case http::RefusalReason::reservedRange: {
      // Windows keeps separate excluded ranges for each family, so the command must name the right
      // one. Only an IPv6 endpoint that is not dual-stack gets "ipv6"; a dual-stack one gets
      // "ipv4", like a plain IPv4 endpoint.
      const std::string family = failure.endpoint.address().is_v6() && !failure.dualStack ? "ipv6" : "ipv4";
      return port + " lies in a range that Windows keeps: netsh int " + family + " show excludedportrange protocol=tcp";
    }
    case http::RefusalReason::notThisMachine:
      return std::string(ip) + " is not an address of this machine";
    case http::RefusalReason::other:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> retryingText(const http::ListenFailure& failure, const http::PortRefusal& refusal) {
  if (refusal.reason != http::RefusalReason::inUse) return std::nullopt;
  // Short, so that the tooltip's line has room for the holder and the retry beside the first line.
  std::string text = "Puerto " + std::to_string(failure.endpoint.port()) + " ocupado por ";
  // A holder named caja.exe with pid 412 on port 8080 gives "Puerto 8080 ocupado por caja.exe (pid
  // 412); reintento cada 3 s". The pause is read from kBindRetryPause, so the text follows a
  // change to it.
  if (!refusal.owner)
    text += "otro programa";
  else if (refusal.owner->image.empty())
    text += "otro programa (pid " + std::to_string(refusal.owner->processId) + ")";
  else
    text += std::string(text::lastPathComponent(refusal.owner->image)) + " (pid " +
            std::to_string(refusal.owner->processId) + ")";
  return text + "; reintento cada " + std::to_string(kBindRetryPause.count()) + " s";
}

std::string alreadyServingText(std::string_view port) {
  return "ZELKA proxy ya está en marcha en el puerto " + std::string(port);
}

std::string statusPageUrl(std::string_view ip, std::string_view port) {
  // The brackets come off first because make_address does not parse them. The error_code overload
  // keeps a host that is not a literal address from throwing.
  std::string host(text::withoutIpv6Brackets(ip));
  boost::system::error_code notAnAddress;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, notAnAddress);
  if (host.empty() || (!notAnAddress && address.is_unspecified()))
    host = !notAnAddress && address.is_v6() ? "[::1]" : "127.0.0.1";
  else if (!notAnAddress && address.is_v6())
    host = "[" + withEncodedZone(host) + "]";
  return "http://" + host + ":" + std::string(port) + "/ZELKA/Estado";
}

void markAnswersFor(const terminal::LoadedLibrary& library, http::StandingHeaders& answerHeaders) {
  // The header is only ever set here: a library that is not the simulator leaves the standing
  // headers as they were.
  if (library.simulator) answerHeaders.set(exchange::kSimulatorHeader, "1");
}

}  // namespace app
