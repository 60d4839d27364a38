// Start-up: find the home folder, open the log there and hand the logger to it, decide the
// process's role; in the supervised copy start the result window closer and run the tray, whose
// ready step reads the options and serves.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/endings.hpp"
#include "app/event_reports.hpp"
#include "app/metrics_sources.hpp"
#include "options/options.hpp"
#include "app/status_page.hpp"
#include "app/support_report.hpp"
#include "app/version.hpp"
#include "app/wiring.hpp"
#include "eventlog/event_log_win32.hpp"
#include "eventlog/events.hpp"
#include "http/port_holder_win32.hpp"
#include "http/service.hpp"
#include "log/log_file_win32.hpp"
#include "log/log_path.hpp"
#include "log/logger.hpp"
#include "metrics/metrics.hpp"
#include "metrics/metrics_file_win32.hpp"
#include "operations/gate.hpp"
#include "operations/handlers.hpp"
#include "outcomes/fingerprint_secret.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/journal_files.hpp"
#include "outcomes/line_time.hpp"
#include "platform/platform.hpp"
#include "status/render.hpp"
#include "status/route.hpp"
#include "support/bundle_win32.hpp"
#include "supervision/session_copy_win32.hpp"
#include "supervision/supervision_win32.hpp"
#include "terminal/closer_win32.hpp"
#include "terminal/library.hpp"
#include "terminal/library_system.hpp"
#include "tray/icon.hpp"
#include "tray/tray_win32.hpp"
#include "win32/error.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace {

constexpr std::size_t kCloserStackBytes = 256 * 1024;
constexpr std::size_t kKeptEndWriterStackBytes = 256 * 1024;
constexpr std::size_t kMetricsWriterStackBytes = 256 * 1024;
// The shell and the browser it starts may run code of their own on the caller's thread.
constexpr std::size_t kStatusPageStackBytes = 1024 * 1024;
// The shell's known-folder lookup may run code of its own on the caller's thread too.
constexpr std::size_t kSupportBundleStackBytes = 1024 * 1024;
// Long enough for a notification to be read before the entry that shows it goes.
constexpr std::chrono::seconds kNotificationShownFor{6};
constexpr std::string_view kNotificationTitle = "ZELKA proxy";

void openLog() {
  const std::string path = logging::logPath(win32::environmentVariable);
  unsigned long error = 0;
  win32::UniqueFileHandle file = logging::openLogFile(path, error);
  if (!file) app::endWithFatalRecord("open " + path + ": " + win32::systemMessage(error));
  logging::logger().setSink(std::make_unique<logging::FileSink>(std::move(file)));
}

// The command line's options, read once, at start-up: a copy with options that are wrong ends there.
// Never destroyed: the tray's thread reads them too.
const options::ListenOptions& listenOptions() {
  static const options::ListenOptions* const options =
      new options::ListenOptions(app::optionsOrEnd(win32::commandLineArguments()));
  return *options;
}

// This copy's journal files: the port's own (each serving copy owns its journal).
outcomes::JournalFileNames journalFiles() {
  return outcomes::journalFileNames(listenOptions().port, options::ListenOptions{}.port);
}
std::string journalPath() { return logging::homeFilePath(win32::environmentVariable, journalFiles().current); }
std::string olderJournalPath() { return logging::homeFilePath(win32::environmentVariable, journalFiles().older); }

// The operations journal beside the log; ids go on from the last one it holds.
outcomes::Journal& openJournal(outcomes::Journal& journal) {
  journal.useStore(outcomes::fileJournalStore(journalPath(), olderJournalPath()));
  return journal;
}

// What the gated operations work with, on the journal, with the secret of the fingerprints its keys
// are recorded with, beside it, read once here. Never destroyed: connection threads and the result
// window closer use it until the process ends.
operations::GateState& openGate(outcomes::Journal& journal) {
  const std::unique_ptr<outcomes::SecretFile> file =
      outcomes::fileSecretFile(logging::homeFilePath(win32::environmentVariable, outcomes::kSecretFileName));
  std::string error;
  const std::optional<outcomes::FingerprintSecret> secret =
      outcomes::loadFingerprintSecret(*file, outcomes::randomBytes, error);
  if (!secret) app::endWithFatalRecord(std::string(outcomes::kSecretFileName) + ": " + error);
  return *new operations::GateState(journal, *secret);
}

// Never destroyed: connection threads read it until the process ends.
http::StandingHeaders& answerHeaders() {
  static http::StandingHeaders* const headers = new http::StandingHeaders;
  return *headers;
}

// Never destroyed: connection threads read it until the process ends. Made at start-up, when the
// uptime begins.
app::StatusSources& statusSources() {
  static app::StatusSources* const sources = new app::StatusSources(
      [] { return outcomes::isoLocalTime(platform::localNow()); }, journalPath(), olderJournalPath(),
      logging::logPath(win32::environmentVariable));
  return *sources;
}

// With -metricas: the metrics file's facts, and the writer that keeps the file, on a thread of its
// own. Never destroyed: the journal's and the library's listeners use them until the process ends.
// Set before the tray's and the writer's threads start, and never again.
struct MetricsFile {
  app::MetricsSources sources;
  metrics::FileKeeper keeper;
};
MetricsFile* metricsFile = nullptr;

void startMetricsFile(outcomes::Journal& journal, const supervision::RestartHistory& restarts) {
  const options::ListenOptions& options = listenOptions();
  if (options.metricsFolder.empty()) return;
  auto* const file = new MetricsFile{
      {journal, restarts, std::string(app::kVersion), options.port, outcomes::Journal::millisecondsSince1970() / 1000},
      {[] { return metricsFile->sources.gather(); },
       [&options](const std::string& text) {
         return metrics::replaceFile(options.metricsFolder, metrics::metricsFileName(options.port), text);
       },
       [](const std::optional<failure::Failure>& failed) {
         if (failed)
           logging::logger().stamped("metrics file: cannot write it: %s", failed->text);
         else
           logging::logger().stamped("metrics file: written again");
       }}};
  metricsFile = file;
  journal.setChangeListener([file] { file->keeper.poke(); });
  if (const failure::Result<void> started =
          platform::startThread([file] { file->keeper.run(); }, kMetricsWriterStackBytes);
      !started)
    app::endWithFatalRecord("metrics file: cannot start its writer: " + started.failure().text);
}

// What the tooltip tells, kept for its changes: the library loads at the first operation, long after
// the tooltip is first set, and the journal may stop (and start again) being written at any time.
class Tooltip {
 public:
  template <class Change>
  void change(Change&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(facts_);
    tray::setTooltip(app::tooltipText(facts_));
  }

 private:
  std::mutex lock_;
  app::TooltipFacts facts_;
};

// Never destroyed: the library's and the journal's listeners may call it until the process ends.
Tooltip& tooltip() {
  static Tooltip* const shown = new Tooltip;
  return *shown;
}

// The tooltip says while log.txt cannot be written (the status page asks the logger itself).
void showLogWriteState() {
  logging::logger().setWriteListener([](const std::optional<logging::LogWriteFailure>& failure) {
    tooltip().change([&failure](app::TooltipFacts& facts) {
      facts.logFailure = failure ? std::optional<std::string>(failure->error) : std::nullopt;
    });
  });
}

// The tooltip and the answers say which library serves; the tooltip, a notification and the status
// page say why it could not; the tooltip says while the journal cannot be written; the Event Log
// tells the same, the library's failures and the outcomes that the cashier must check at the terminal.
void showChanges(outcomes::Journal& journal) {
  terminal::setLibraryLoadListener([](const terminal::LoadedLibrary& library) {
    tooltip().change([&library](app::TooltipFacts& facts) {
      facts.library = library;
      facts.libraryFailure.reset();
    });
    statusSources().libraryLoaded(library);
    if (metricsFile) {
      metricsFile->sources.libraryLoaded(library);
      metricsFile->keeper.poke();
    }
    app::markAnswersFor(library, answerHeaders());
    eventlog::report(app::libraryLoadedEvent(library));
  });
  terminal::setLibraryFailureListener([](const terminal::LibraryFailure& failure, bool firstOfItsKind) {
    tooltip().change([&failure](app::TooltipFacts& facts) { facts.libraryFailure = failure; });
    statusSources().libraryFailed(failure);
    if (firstOfItsKind) tray::showBalloon(kNotificationTitle, terminal::failureNotice(failure));
    eventlog::report(app::libraryFailureEvent(failure));
  });
  // The journal tells its states one at a time, in order.
  journal.setWriteStateListener([watch = eventlog::JournalWriteWatch{}](
                                    const outcomes::JournalWriteState& state) mutable {
    tooltip().change([&state](app::TooltipFacts& facts) {
      facts.journalFailure = state.failure;
      facts.endsWaiting = state.endsWaiting;
    });
    if (const std::optional<eventlog::Event> event = watch.next(state.failure)) eventlog::report(*event);
  });
  journal.setUnknownOutcomeListener([](const outcomes::OperationSummary& operation) {
    eventlog::report(eventlog::outcomeUnknown(app::operationToCheck(operation)));
  });
}

// Opens the status page, on a thread of its own each time "Estado" is chosen.
void openStatusPage(const std::string& url) {
  unsigned long error = 0;
  if (!tray::openInBrowser(url, error))
    logging::logger().stamped("Estado: cannot open %s: %s", url, win32::systemMessage(error));
}

// The program's and the library's versions, as their files tell them.
std::string versions() {
  const failure::Result<std::wstring> program = win32::executablePath();
  const std::string programPath = program ? win32::toUtf8(*program) : "proxyzelka.exe (its path cannot be read)";
  return app::versionsText(app::kVersion, programPath,
                           program ? terminal::system::fileVersionOf(programPath) : std::nullopt,
                           terminal::libraryReport(terminal::moddllZelkaLatente));
}

// Writes the support bundle to the desktop, on a thread of its own each time "Informe para soporte"
// is chosen, and says where. The secret file is never read here; no log record holds a request's
// member values, and the journal leaves firma out of its lines.
void writeSupportBundle(outcomes::Journal& journal) {
  const std::vector<std::string> commandLine = win32::commandLineArguments();
  support::BundleContents contents{
      support::readLogTail(logging::logPath(win32::environmentVariable)),
      support::readFilesIn(logging::homeDirectory(win32::environmentVariable).value_or(""), outcomes::isJournalFileName),
      status::statusJson(statusSources().gather(journal)),
      versions(),
      options::optionsText({commandLine.begin() + (commandLine.empty() ? 0 : 1), commandLine.end()}, listenOptions()),
  };
  const failure::Result<std::string> written = support::writeToDesktop(std::move(contents));
  logging::logger().stamped("%s", app::bundleRecord(written));
  tray::showBalloon(kNotificationTitle, app::bundleNotice(written));
}

// Each choice of the entry runs on a thread of its own, so that the tray's thread returns at once.
void startChoice(std::string_view what, std::function<void()> choice, std::size_t stackBytes) {
  if (const failure::Result<void> started = platform::startThread(std::move(choice), stackBytes); !started)
    platform::writeStderr("tray: cannot start a thread to " + std::string(what) + ": " + started.failure().text + "\n");
}

// "Salir" asks the tray to end, which then runs the exit step.
void addMenu(const options::ListenOptions& options, outcomes::Journal& journal) {
  tray::addMenuEntry("Estado", "Ver el estado de ZELKA Proxy", [page = app::statusPageUrl(options.ip, options.port)] {
    startChoice("open the status page", [page] { openStatusPage(page); }, kStatusPageStackBytes);
  });
  tray::addMenuEntry("Informe para soporte", "Guardar en el escritorio un informe para soporte", [&journal] {
    startChoice("write the support bundle", [&journal] { writeSupportBundle(journal); }, kSupportBundleStackBytes);
  });
  tray::addMenuEntry("Salir", "Cerrar ZELKA Proxy", tray::end);
}

// Another copy of this session serving the port: this one says so and ends. Held from here until
// the process ends, also while the service cannot start, so that the session shows one entry for
// the port.
void claimPortOrEnd(const std::string& port) {
  // Never destroyed: the claim is held until the process ends.
  static supervision::PortClaim* const claim = new supervision::PortClaim(supervision::claimPortForThisSession(port));
  if (claim->state == supervision::PortClaim::State::failed)
    logging::logger().stamped("cannot tell whether another copy serves port %s: %s", port,
                              win32::systemMessage(claim->error));
  if (claim->state != supervision::PortClaim::State::heldByAnotherCopy) return;
  app::endAsSecondCopy(port, [&port] {
    tray::showBalloon(kNotificationTitle, app::alreadyServingText(port));
    std::this_thread::sleep_for(kNotificationShownFor);
    tray::removeEntry();
  });
}

// Why the service could not start, in the log; text where the cashier looks.
void tellNotServing(const http::ListenFailure& failure, const http::PortRefusal& refusal, const std::string& ip,
                    const std::string& text) {
  const std::optional<std::string> record = app::notServingRecord(failure, refusal, ip);
  if (record) logging::logger().stamped("%s", *record);
  eventlog::report(
      eventlog::notStarted(listenOptions().ip + ":" + listenOptions().port, text, record.value_or(failure.text)));
  tooltip().change([&text](app::TooltipFacts& facts) { facts.notServing = text; });
  tray::showBalloon(kNotificationTitle, text);
}

void tellNotServing(const http::ListenFailure& failure, const std::string& ip) {
  const http::PortRefusal refusal = http::classify(failure, http::findPortHolder);
  tellNotServing(failure, refusal, ip, app::notServingText(failure, refusal, ip));
}

// With -reiniciar, a port that another program holds is tried again until it is free, told once
// where the cashier looks and in the log; any other failure is final, as without.
http::BindRetry bindRetry(const options::ListenOptions& options) {
  if (!options.restart) return {};
  auto told = std::make_shared<bool>(false);
  auto tryAgain = [&options, told](const http::ListenFailure& failure) {
    const http::PortRefusal refusal = http::classify(failure, http::findPortHolder);
    const std::optional<std::string> text = app::retryingText(failure, refusal);
    if (!text) return false;
    if (!*told) {
      tellNotServing(failure, refusal, options.ip, *text);
      logging::logger().stamped("trying port %s again every %d s until it is free", options.port,
                                static_cast<int>(app::kBindRetryPause.count()));
      *told = true;
    } else {
      // Another program may hold it by now.
      tooltip().change([&text](app::TooltipFacts& facts) { facts.notServing = *text; });
    }
    std::this_thread::sleep_for(app::kBindRetryPause);
    return true;
  };
  auto bound = [&options] {
    tooltip().change([](app::TooltipFacts& facts) { facts.notServing.reset(); });
    logging::logger().stamped("port %s is free now: serving", options.port);
  };
  return {tryAgain, bound};
}

// The threads that work beside the service: the result window closer, and the writer of the end
// lines that could not be written when their operation ended.
void startWorkers(operations::GateState& gate) {
  if (const failure::Result<void> started =
          platform::startThread([&gate] { terminal::closewindows(gate.opEnCurso); }, kCloserStackBytes);
      !started)
    app::endWithFatalRecord("closewindows: cannot start its thread: " + started.failure().text);
  if (const failure::Result<void> started =
          platform::startThread([&gate] { gate.journal.keepWritingKeptEnds(); }, kKeptEndWriterStackBytes);
      !started)
    app::endWithFatalRecord("operaciones.jsonl: cannot start the writer of kept end lines: " + started.failure().text);
}

// The tray's ready step, on a thread of its own: returns only when the service could not start or
// failed; the tray and its menu stay. The journal and its secret are read (or made) only once this
// copy is going to serve: a second copy leaves them to the first.
void onReady(outcomes::Journal& journal, const supervision::RestartHistory& restarts) {
  const options::ListenOptions& options = listenOptions();
  tray::setIcon(tray::Data);
  tooltip().change([&options](app::TooltipFacts& facts) {
    facts.ip = options.ip;
    facts.port = options.port;
  });
  statusSources().listening(app::kVersion, options.ip, options.port, options.originPolicy);
  showLogWriteState();
  eventlog::report(eventlog::started(app::kVersion, options.ip + ":" + options.port,
                                     terminal::libraryReport(terminal::moddllZelkaLatente)));
  claimPortOrEnd(options.port);
  operations::GateState& gate = openGate(openJournal(journal));
  if (const std::optional<eventlog::Event> interrupted = app::interruptedAtStart(gate.journal))
    eventlog::report(*interrupted);
  startWorkers(gate);
  startMetricsFile(gate.journal, restarts);
  showChanges(gate.journal);
  addMenu(options, gate.journal);
  const exchange::Handler statusPage =
      status::statusRoute([&journal = gate.journal] { return statusSources().gather(journal); });
  tellNotServing(
      http::runService(app::kVersion, options.ip, options.port,
                       app::serviceRoutes(operations::Handlers(gate), statusPage), options.originPolicy,
                       [](http::RefusedBy reason, std::string_view value) { statusSources().refused(reason, value); },
                       answerHeaders(), bindRetry(options)),
      options.ip);
}

// The supervising process's one option: whether it starts the serving copy again after a crash.
supervision::ChildEndHandler childEndHandler() {
  return app::childEndHandler(app::restartRequested(supervision::ownArguments()),
                              {std::chrono::steady_clock::now, [] { return outcomes::isoLocalTime(platform::localNow()); }});
}

}  // namespace

int main() {
  openLog();
  eventlog::setSink(eventlog::windowsEventLog());
  const supervision::RestartHistory restarts =
      app::actOnSupervisionOutcome(supervision::supervisionStep(app::endProcess, childEndHandler()));
  listenOptions();  // a copy with a wrong option ends here, before the tray
  statusSources().restartedBefore(restarts);  // the status page's uptime counts from here
  // Never destroyed: connection threads, the status page and the exit step read it until the process
  // ends. It holds nothing until the ready step gives it its files.
  outcomes::Journal& journal = *new outcomes::Journal();
  tray::run([&journal, &restarts] { onReady(journal, restarts); }, [&journal] { app::onExit(journal); });
  app::endProcess(0);
}
