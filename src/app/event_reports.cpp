/*
 * Turns the journal's operation summaries and the payment library's load results into Event Log
 * events. It only builds them: reporting stays with the caller, and one journal read decides
 * whether the previous run was cut short.
 */
#include "app/event_reports.hpp"

#include <vector>

namespace app {

eventlog::OperationToCheck operationToCheck(const outcomes::OperationSummary& operation) {
  return {operation.id, operation.operacion, operation.importe, operation.numero};
}

std::optional<eventlog::Event> interruptedAtStart(const outcomes::Journal& journal) {
  const std::vector<outcomes::OperationSummary> latest = journal.recent(1);
  // An empty journal and a newest operation with another estado both give no event; older
  // interrupted operations are not looked for.
  if (latest.empty() || latest.front().estado != "interrumpida") return std::nullopt;
  return eventlog::interrupted(operationToCheck(latest.front()));
}

eventlog::Event libraryLoadedEvent(const terminal::LoadedLibrary& library) {
  return eventlog::libraryLoaded(library.path, terminal::versionText(library.version),
                                 library.simulator);
}

eventlog::Event libraryFailureEvent(const terminal::LibraryFailure& failure) {
  // An empty exportName tells that the library file itself failed, not one of its functions.
  if (failure.exportName.empty()) return eventlog::libraryNotLoaded(failure.fileName, failure.error);
  return eventlog::exportMissing(failure.exportName, failure.fileName, failure.error);
}

}  // namespace app
