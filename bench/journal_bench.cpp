// The operations journal with both of its files full (about 11 MB each, as a busy till leaves
// them): a lookup of an operation's outcome, and the opening at start-up. Build without
// sanitizers, in Release, for meaningful figures.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "outcomes/journal.hpp"

namespace {

constexpr int kOperationsPerFile = 18500;

// A payment's three lines, with a result of the size a terminal gives.
void writeOperations(const std::filesystem::path& path, int first) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string result = "<RespuestaTerminal>" + std::string(400, 'x') + "</RespuestaTerminal>";
  for (int id = first; id < first + kOperationsPerFile; ++id)
    file << "{\"id\":" << id << R"(,"operacion":"Pago","inicio":"2026-01-01T10:00:00+01:00","importe":"1",)"
         << R"("numero":"F-)" << id << "\"}\n"
         << "{\"id\":" << id << R"(,"fin":"2026-01-01T10:00:01+01:00","resultado":")" << result << "\"}\n"
         << "{\"id\":" << id << ",\"entregada\":true}\n";
}

// The two files, written once for all the benchmarks.
struct Files {
  Files() : folder(std::filesystem::temp_directory_path() / ("zelka-journal-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder);
    writeOperations(older(), 1);
    writeOperations(current(), 1 + kOperationsPerFile);
  }
  ~Files() { std::filesystem::remove_all(folder); }
  std::filesystem::path older() const { return folder / "operaciones.1.jsonl"; }
  std::filesystem::path current() const { return folder / "operaciones.jsonl"; }
  std::unique_ptr<outcomes::JournalStore> store() const {
    return outcomes::fileJournalStore(current().string(), older().string());
  }
  std::filesystem::path folder;
};

const Files& files() {
  static const Files written;
  return written;
}

void setSizes(benchmark::State& state) {
  state.counters["older_MB"] = static_cast<double>(std::filesystem::file_size(files().older())) / 1e6;
  state.counters["current_MB"] = static_cast<double>(std::filesystem::file_size(files().current())) / 1e6;
}

void lookup(benchmark::State& state, std::optional<std::string> numero) {
  outcomes::Journal journal;
  journal.useStore(files().store());
  for (auto _ : state) {
    std::optional<std::string> found = journal.lookup(numero);
    benchmark::DoNotOptimize(found);
  }
  setSizes(state);
}
BENCHMARK_CAPTURE(lookup, latest, std::nullopt)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lookup, numero_in_the_older_file, std::string("F-100"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lookup, numero_of_none, std::string("F-none"))->Unit(benchmark::kMicrosecond);

// What opening costs at start-up, and what the journal then holds in memory.
void opening(benchmark::State& state) {
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = ::mallinfo2().uordblks;
    auto journal = std::make_unique<outcomes::Journal>();
    journal->useStore(files().store());
    held = ::mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(journal);
  }
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  setSizes(state);
}
BENCHMARK(opening)->Unit(benchmark::kMillisecond);

}  // namespace
