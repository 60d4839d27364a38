/*
 * Collects what the status page shows and converts the types of the terminal, http, logging and
 * outcomes modules into the plain facts of the status module. Listeners push the changes of the
 * library, the refusals and the listening address into StatusSources as they happen. gather()
 * copies that state under the lock, then asks the journal, the logger and the system for the rest
 * at the moment of the call.
 */
#include "app/status_page.hpp"

#include "outcomes/journal_ownership.hpp"
#include "outcomes/line_time.hpp"
#include "status/policies.hpp"
#include "status/system.hpp"

namespace app {
namespace {

status::LibraryFacts::FoundIn foundIn(terminal::LibraryOrigin origin) {
  using FoundIn = status::LibraryFacts::FoundIn;
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // an origin is added.
  switch (origin) {
    case terminal::LibraryOrigin::programFolder:
      return FoundIn::programFolder;
    case terminal::LibraryOrigin::systemFolder:
      return FoundIn::systemFolder;
    case terminal::LibraryOrigin::windowsFolder:
      return FoundIn::windowsFolder;
    case terminal::LibraryOrigin::pathVariable:
      return FoundIn::pathVariable;
    case terminal::LibraryOrigin::unknown:
      break;
  }
  return FoundIn::unknown;
}

status::LibraryFailureFacts::Kind failureKind(terminal::LibraryFailure::Kind kind) {
  using Kind = status::LibraryFailureFacts::Kind;
  switch (kind) {
    case terminal::LibraryFailure::Kind::notFound:
      return Kind::notFound;
    case terminal::LibraryFailure::Kind::notLoadable:
      return Kind::notLoadable;
    case terminal::LibraryFailure::Kind::exportMissing:
      return Kind::exportMissing;
  }
  // Reached only by a value outside the enumerators above; the function still has to return a
  // kind.
  return Kind::notFound;
}

std::vector<status::BrowserPolicyFacts> browserPolicies(const status::OriginFacts& origins) {
  std::vector<status::BrowserPolicyFacts> policies;
  // Each key gives an entry, also when the machine has no such policy: present is then false and
  // the entries stay empty.
  for (const status::BrowserPolicyKey& key : status::kBrowserPolicyKeys) {
    status::BrowserPolicyFacts policy;
    policy.browser = key.browser;
    policy.policy = key.policy;
    policy.key = "HKLM\\" + std::string(key.key);
    std::optional<std::vector<std::string>> entries = status::system::machinePolicyList(key.key);
    policy.present = entries.has_value();
    if (entries) policy.entries = std::move(*entries);
    // Must come after the entries are filled in, since the comparison works on the policy as it
    // stands.
    status::compareWithAllowed(policy, origins.allowed);
    policies.push_back(std::move(policy));
  }
  return policies;
}

}  // namespace

status::LibraryFacts libraryFacts(const terminal::LoadedLibrary& library) {
  return {library.path, terminal::versionText(library.version), library.simulator, foundIn(library.origin)};
}

status::LibraryFailureFacts libraryFailureFacts(const terminal::LibraryFailure& failure, std::string when) {
  // The values go in by position, so their order has to follow the declaration of
  // LibraryFailureFacts; several are texts, and a swap could compile unnoticed.
  return {failureKind(failure.kind), std::move(when),    terminal::failureNotice(failure), failure.path,
          failure.searched,          failure.exportName, failure.error};
}

status::OriginFacts originFacts(const http::OriginPolicy& origins) {
  using Policy = status::OriginFacts::Policy;
  // The order of the tests matters: anyOrigin wins even when a list is present, and an empty list
  // without it means that no web origin is allowed, only programs.
  if (origins.anyOrigin) return {Policy::anyOrigin, {}};
  if (origins.allowed.empty()) return {Policy::programsOnly, {}};
  return {Policy::listed, origins.allowed};
}

status::OperationFacts operationFacts(const outcomes::OperationSummary& operation) {
  return {operation.id,      operation.operacion, operation.estado, operation.importe,
          operation.numero,  operation.inicio,    operation.fin,    operation.entregada};
}

status::LogFacts logFacts(std::string path, const std::optional<logging::LogWriteFailure>& failure) {
  status::LogFacts facts{std::move(path), std::nullopt};
  // While the log can be written, failing stays empty; that absence is what tells the two states
  // apart.
  if (failure) facts.failing = status::LogWriteFailureFacts{failure->error, outcomes::isoLocalTime(failure->since),
                                                            failure->dropped};
  return facts;
}

// Members are initialized in the order the class declares them, not the order written here: clock_
// has to be declared before startedAt_, which calls it. The parameter is copied into clock_ and
// moved only into refusals_, so refusals_ must come after clock_ too.
StatusSources::StatusSources(Clock clock, std::string currentJournalPath, std::string olderJournalPath,
                             std::string logPath)
    : clock_(clock),
      startedAt_(clock_()),
      currentJournalPath_(std::move(currentJournalPath)),
      olderJournalPath_(std::move(olderJournalPath)),
      logPath_(std::move(logPath)),
      refusals_(std::move(clock)) {}

void StatusSources::listening(std::string_view version, std::string_view ip, std::string_view port,
                              const http::OriginPolicy& origins) {
  // The three values change under one hold of the lock, so gather() sees either none or all of
  // them.
  std::lock_guard<std::mutex> hold(lock_);
  version_ = version;
  listensOn_ = std::string(ip) + ":" + std::string(port);
  origins_ = originFacts(origins);
}

void StatusSources::libraryLoaded(const terminal::LoadedLibrary& library) {
  std::lock_guard<std::mutex> hold(lock_);
  library_ = libraryFacts(library);
  // A successful load ends the failure told before it; clearing it under the same lock keeps
  // gather() from showing the new library beside the old failure.
  libraryFailure_.reset();
}

void StatusSources::libraryFailed(const terminal::LibraryFailure& failure) {
  // The clock is read and the texts are built before the lock is taken, so it is held only for the
  // move.
  status::LibraryFailureFacts facts = libraryFailureFacts(failure, clock_());
  std::lock_guard<std::mutex> hold(lock_);
  libraryFailure_ = std::move(facts);
}

void StatusSources::refused(http::RefusedBy reason, std::string_view value) {
  // lock_ is not taken here, nor where gather() reads refusals_, so the synchronization of
  // refusals_ is left to that object.
  refusals_.record(reason == http::RefusedBy::origin ? status::RefusalKind::origin : status::RefusalKind::host, value);
}

void StatusSources::restartedBefore(const supervision::RestartHistory& restarts) {
  std::lock_guard<std::mutex> hold(lock_);
  restarts_ = restarts;
}

// The lock covers only the copies of this object's own state, so listeners do not wait for the
// file, journal and policy lookups below. The result is therefore no single snapshot: an operation
// may end between the reading of running() and that of recent().
status::StatusFacts StatusSources::gather(outcomes::Journal& journal) const {
  status::StatusFacts facts;
  {
    std::lock_guard<std::mutex> hold(lock_);
    facts.version = version_;
    facts.listensOn = listensOn_;
    facts.origins = origins_;
    facts.library = library_;
    facts.libraryFailure = libraryFailure_;
    facts.processes.restarts = restarts_.count;
    // The crash time and head are passed on only after a restart; with a count of 0, lastCrash
    // keeps its default.
    if (restarts_.count > 0) facts.processes.lastCrash = {restarts_.lastCrashTime, restarts_.lastCrashHead};
  }
  if (std::optional<outcomes::UnreadJournalFile> unread = journal.unreadFile())
    facts.journal.unread = status::UnreadFileFacts{std::move(unread->file), std::move(unread->error)};
  // The current file must stay first, because the correction below is applied to front().
  facts.journal.files = {status::system::journalFile(currentJournalPath_),
                         status::system::journalFile(olderJournalPath_)};
  // The file this copy holds refuses every other opening for appending, the probe's too.
  if (journal.holdsCurrentFile()) facts.journal.files.front().writable = true;
  facts.journal.failingNow = journal.failingNow();
  if (std::optional<outcomes::JournalWriteFailure> failure = journal.lastWriteFailure())
    facts.journal.lastWriteFailure =
        status::WriteFailure{std::string(outcomes::writeFailureForPeople(failure->error)), failure->when};
  for (const outcomes::UnwrittenEnd& end : journal.unwrittenEnds())
    facts.journal.unwrittenEnds.push_back({end.id, end.operacion});
  if (std::optional<outcomes::OperationSummary> running = journal.running()) facts.running = operationFacts(*running);
  for (const outcomes::OperationSummary& operation : journal.recent(kRecentOperations))
    facts.recent.push_back(operationFacts(operation));
  facts.log = logFacts(logPath_, logging::logger().writeFailure());
  facts.refusals = refusals_.mostRecentFirst();
  facts.processes.serving = status::system::thisProcessId();
  facts.processes.parent = status::system::parentProcessId();
  facts.processes.startedAt = startedAt_;
  // Measured on the steady clock, so a change of the system's time does not alter it; the cast
  // drops fractions, so 59.9 s reads as 59.
  facts.processes.uptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  // Needs facts.origins, copied under the lock above, to compare each browser policy with the
  // allowed origins.
  facts.policies = browserPolicies(facts.origins);
  return facts;
}

}  // namespace app
