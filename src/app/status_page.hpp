#pragma once
// The status page's facts, gathered at each request from the features that own them.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_guard.hpp"
#include "log/logger.hpp"
#include "outcomes/journal.hpp"
#include "status/facts.hpp"
#include "status/refusals.hpp"
#include "supervision/supervision.hpp"
#include "terminal/library_failure.hpp"
#include "terminal/library_identity.hpp"

namespace app {

// How many of the journal's operations the page shows.
inline constexpr std::size_t kRecentOperations = 20;

status::LibraryFacts libraryFacts(const terminal::LoadedLibrary& library);
status::LibraryFailureFacts libraryFailureFacts(const terminal::LibraryFailure& failure, std::string when);
status::OriginFacts originFacts(const http::OriginPolicy& origins);
status::OperationFacts operationFacts(const outcomes::OperationSummary& operation);
status::LogFacts logFacts(std::string path, const std::optional<logging::LogWriteFailure>& failure);

// What comes to the entry over time (where it listens, which library loaded, what the guard
// refused), and the journal, the logger and the system asked at the moment of each request. Nothing here waits
// for an operation: the library's thread and the operation lock are never touched.
class StatusSources {
 public:
  // The local time, as the journal's lines write it.
  using Clock = std::function<std::string()>;

  StatusSources(Clock clock, std::string currentJournalPath, std::string olderJournalPath, std::string logPath);

  void listening(std::string_view version, std::string_view ip, std::string_view port,
                 const http::OriginPolicy& origins);
  // A load clears the last failure: the library serves again.
  void libraryLoaded(const terminal::LoadedLibrary& library);
  void libraryFailed(const terminal::LibraryFailure& failure);
  void refused(http::RefusedBy reason, std::string_view value);
  // What the supervising process told this copy of the copies before it.
  void restartedBefore(const supervision::RestartHistory& restarts);

  // Asks the journal to read a file again that it could not read at the start.
  status::StatusFacts gather(outcomes::Journal& journal) const;

 private:
  const Clock clock_;
  const std::string startedAt_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  const std::string currentJournalPath_;
  const std::string olderJournalPath_;
  const std::string logPath_;
  status::RefusalTable refusals_;

  mutable std::mutex lock_;
  std::string version_;
  std::string listensOn_;
  status::OriginFacts origins_;
  std::optional<status::LibraryFacts> library_;
  std::optional<status::LibraryFailureFacts> libraryFailure_;
  supervision::RestartHistory restarts_;
};

}  // namespace app
