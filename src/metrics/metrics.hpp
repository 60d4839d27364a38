#pragma once
// The metrics file: what a Prometheus textfile collector (windows_exporter's on Windows) reads of
// this copy, rendered from plain facts, and the thread that keeps it up to date.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "failure/failure.hpp"

namespace metrics {

struct LibraryFacts {
  std::string version;
  bool simulator = false;
};

struct MetricsFacts {
  std::string version;
  std::string port;
  std::int64_t startTimeSeconds = 0;  // since 1970, UTC
  // Operations since this copy started, by operacion and the journal's estado.
  std::map<std::pair<std::string, std::string>, std::uint64_t> operations;
  std::uint64_t answersUndelivered = 0;
  bool operationInProgress = false;
  bool journalWritable = true;
  std::optional<LibraryFacts> library;  // once loaded
  std::uint32_t restarts = 0;           // of the serving copy since the program started
};

// The text format: HELP and TYPE before each family, label values escaped, LF line ends, a final LF.
std::string renderMetrics(const MetricsFacts& facts);

// The file's name in its folder: one per port, so that two copies on one machine never write the
// same series.
std::string metricsFileName(std::string_view port);

// The label value escaped as the text format asks: backslash, double quote and line feed.
std::string escapedLabelValue(std::string_view value);

// Keeps the file up to date: writes it when poked (an operation started or ended) and at least once
// every kRewriteEvery. gather and write run on the writer's own thread only.
class FileKeeper {
 public:
  static constexpr std::chrono::seconds kRewriteEvery{60};
  using Gather = std::function<MetricsFacts()>;
  using Write = std::function<failure::Result<void>(const std::string& text)>;
  // A write that failed, told once until one succeeds again (told then with nullopt).
  using Report = std::function<void(const std::optional<failure::Failure>& failure)>;

  FileKeeper(Gather gather, Write write, Report report);

  // Asks for a new file soon; never waits for a write.
  void poke();
  // Writes at once, then whenever poked or kRewriteEvery passed. Never returns: the entry runs it
  // on a thread of its own.
  [[noreturn]] void run();
  // One write of the facts now.
  void writeOnce();

 private:
  Gather gather_;
  Write write_;
  Report report_;
  std::mutex lock_;
  std::condition_variable poked_;
  bool pending_ = false;
  bool failing_ = false;
};

}  // namespace metrics
