/*
 * Gathers the facts for the metrics file by combining values fixed at construction, the library's
 * identity once it has loaded, and a fresh reading of the journal on each call. The constructor
 * settles the first operation id that counts, and gather() recounts from that id instead of
 * keeping running totals. Only the library's facts change after construction, so they alone are
 * under the lock.
 */
#include "app/metrics_sources.hpp"

#include <utility>
#include <vector>

namespace app {

outcomes::OperationId firstCountedOperation(const std::optional<outcomes::OperationSummary>& newestAtOpening,
                                            const supervision::RestartHistory& restarts) {
  if (!newestAtOpening) return 0;
  // With 41 as the newest id, counting starts at 42, but at 41 when a restart left that operation
  // "interrumpida": its outcome belongs to this copy's counts.
  if (restarts.count > 0 && newestAtOpening->estado == "interrumpida") return newestAtOpening->id;
  return newestAtOpening->id + 1;
}

void countOperations(const std::vector<outcomes::OperationSummary>& summaries, outcomes::OperationId first,
                     metrics::MetricsFacts& facts) {
  for (const outcomes::OperationSummary& operation : summaries) {
    if (operation.id < first) continue;
    ++facts.operations[{operation.operacion, operation.estado}];
    if (operation.entregada == false) ++facts.answersUndelivered;
  }
}

MetricsSources::MetricsSources(const outcomes::Journal& journal, const supervision::RestartHistory& restarts,
                               std::string version, std::string port, std::int64_t startTimeSeconds)
    : journal_(journal), firstCounted_([&journal, &restarts] {
        // The journal must already have its files here: an empty one makes counting start at 0,
        // which would take in operations of earlier copies.
        const std::vector<outcomes::OperationSummary> newest = journal.recent(1);
        return firstCountedOperation(newest.empty() ? std::nullopt : std::optional(newest.front()), restarts);
      }()) {
  constant_.version = std::move(version);
  constant_.port = std::move(port);
  constant_.startTimeSeconds = startTimeSeconds;
  constant_.restarts = restarts.count;
}

void MetricsSources::libraryLoaded(const terminal::LoadedLibrary& library) {
  std::lock_guard<std::mutex> hold(lock_);
  library_ = metrics::LibraryFacts{terminal::versionText(library.version), library.simulator};
}

metrics::MetricsFacts MetricsSources::gather() const {
  metrics::MetricsFacts facts = constant_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    facts.library = library_;
  }
  // Ids of one copy follow one another (a start that could not be written leaves a gap): the newest
  // operation's id tells how many to ask for.
  const std::vector<outcomes::OperationSummary> newest = journal_.recent(1);
  // With 42 as first and 45 as newest, four summaries are asked for. If 43 was never written, the
  // fourth is 41, which countOperations skips.
  if (!newest.empty() && newest.front().id >= firstCounted_)
    countOperations(journal_.recent(static_cast<std::size_t>(newest.front().id - firstCounted_ + 1)), firstCounted_,
                    facts);
  facts.operationInProgress = journal_.inProgress().has_value();
  facts.journalWritable = !journal_.failingNow();
  return facts;
}

}  // namespace app
