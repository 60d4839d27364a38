#pragma once
// The metrics file's facts: the journal's operations since this copy started, its write state, the
// library once loaded and the restarts before this copy.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "metrics/metrics.hpp"
#include "outcomes/journal.hpp"
#include "supervision/supervision.hpp"
#include "terminal/library_identity.hpp"

namespace app {

// The first operation this copy counts: the one after the journal's newest at opening or, after a
// restart, that newest one when the copy before ended during it (it reads "interrumpida" now).
outcomes::OperationId firstCountedOperation(const std::optional<outcomes::OperationSummary>& newestAtOpening,
                                            const supervision::RestartHistory& restarts);

// Counts by operacion and estado, and the answers that did not reach their client, of the
// operations from first on (summaries in any order).
void countOperations(const std::vector<outcomes::OperationSummary>& summaries, outcomes::OperationId first,
                     metrics::MetricsFacts& facts);

class MetricsSources {
 public:
  MetricsSources(const outcomes::Journal& journal, const supervision::RestartHistory& restarts, std::string version,
                 std::string port, std::int64_t startTimeSeconds);

  void libraryLoaded(const terminal::LoadedLibrary& library);
  metrics::MetricsFacts gather() const;

 private:
  const outcomes::Journal& journal_;
  const outcomes::OperationId firstCounted_;
  metrics::MetricsFacts constant_;  // version, port, start time and restarts

  mutable std::mutex lock_;
  std::optional<metrics::LibraryFacts> library_;
};

}  // namespace app
