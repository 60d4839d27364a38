// Start-up: find the home folder, open the log there and hand the logger to it, decide the
// process's role; in the supervised copy start the result window closer and run the tray, whose
// ready step reads the options and serves.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/endings.hpp"
#include "app/options.hpp"
#include "app/status_page.hpp"
#include "app/version.hpp"
#include "app/wiring.hpp"
#include "http/service.hpp"
#include "log/log_file_win32.hpp"
#include "log/log_path.hpp"
#include "log/logger.hpp"
#include "operations/busy_flag.hpp"
#include "outcomes/fingerprint_secret.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/line_time.hpp"
#include "platform/platform.hpp"
#include "status/route.hpp"
#include "supervision/supervision_win32.hpp"
#include "terminal/closer_win32.hpp"
#include "terminal/library.hpp"
#include "tray/icon.hpp"
#include "tray/tray_win32.hpp"
#include "win32/error.hpp"
#include "win32/process.hpp"

namespace {

constexpr std::size_t kCloserStackBytes = 256 * 1024;
constexpr std::size_t kQuitWatcherStackBytes = 64 * 1024;

void openLog() {
  const std::string path = logging::logPath(win32::environmentVariable);
  unsigned long error = 0;
  win32::UniqueFileHandle file = logging::openLogFile(path, error);
  if (!file) app::endWithFatalRecord("open " + path + ": " + win32::systemMessage(error));
  logging::logger().setSink(std::make_unique<logging::FileSink>(std::move(file)));
}

std::string journalPath() { return logging::homeFilePath(win32::environmentVariable, "operaciones.jsonl"); }
std::string olderJournalPath() { return logging::homeFilePath(win32::environmentVariable, "operaciones.1.jsonl"); }

// The operations journal beside the log; ids go on from the last one it holds. The secret of the
// fingerprints its keys are recorded with, beside it, read once here.
void openJournal() {
  outcomes::journal().useStore(outcomes::fileJournalStore(journalPath(), olderJournalPath()));
  const std::unique_ptr<outcomes::SecretFile> file =
      outcomes::fileSecretFile(logging::homeFilePath(win32::environmentVariable, outcomes::kSecretFileName));
  std::string error;
  const std::optional<outcomes::FingerprintSecret> secret =
      outcomes::loadFingerprintSecret(*file, outcomes::randomBytes, error);
  if (!secret) app::endWithFatalRecord(std::string(outcomes::kSecretFileName) + ": " + error);
  outcomes::useFingerprintSecret(*secret);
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
      [] { return outcomes::isoLocalTime(platform::localNow()); }, journalPath(), olderJournalPath());
  return *sources;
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

// The tooltip and the answers say which library serves, and the tooltip says while the journal
// cannot be written.
void showChanges() {
  terminal::setLibraryLoadListener([](const terminal::LoadedLibrary& library) {
    tooltip().change([&library](app::TooltipFacts& facts) { facts.library = library; });
    statusSources().libraryLoaded(library);
    app::markAnswersFor(library, answerHeaders());
  });
  outcomes::journal().setWriteStateListener([](std::optional<std::string> failure) {
    tooltip().change([&failure](app::TooltipFacts& facts) { facts.journalFailure = std::move(failure); });
  });
}

// Waits for "Salir" and asks the tray to end, which then runs the exit step.
void quitWatcher(tray::MenuEntry& quit) {
  quit.waitForClick();
  tray::end();
}

// The tray's ready step, on a thread of its own: returns only when the service could not start or
// failed; the tray and its quit entry stay.
void onReady() {
  const app::ListenOptions options = app::optionsOrEnd(win32::commandLineArguments());
  tray::setIcon(tray::Data);
  tooltip().change([&options](app::TooltipFacts& facts) {
    facts.ip = options.ip;
    facts.port = options.port;
  });
  statusSources().listening(app::kVersion, options.ip, options.port, options.originPolicy);
  showChanges();
  tray::MenuEntry& mQuit = tray::addMenuEntry("Salir", "Cerrar ZELKA Proxy");
  if (!platform::startThread([&mQuit] { quitWatcher(mQuit); }, kQuitWatcherStackBytes))
    platform::writeStderr("tray: cannot start the quit watcher\n");
  const exchange::Handler statusPage =
      status::statusRoute([] { return statusSources().gather(outcomes::journal()); });
  http::runService(app::kVersion, options.ip, options.port, app::serviceRoutes(statusPage), options.originPolicy,
                   [](http::RefusedBy reason, std::string_view value) { statusSources().refused(reason, value); },
                   answerHeaders());
}

}  // namespace

int main() {
  openLog();
  app::actOnSupervisionOutcome(supervision::supervisionStep(app::endProcess));
  statusSources();  // the status page's uptime counts from here
  openJournal();
  if (!platform::startThread([] { terminal::closewindows(operations::opEnCurso); }, kCloserStackBytes))
    app::endWithFatalRecord("closewindows: cannot start its thread");
  tray::run(onReady, app::onExit);
  app::endProcess(0);
}
