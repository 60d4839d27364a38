#pragma once
// What the tests of the gate and of the handlers share: a fake payment library that records each
// call (its texts, whether the busy flag was taken, whether its result buffer came zero-filled), the
// log captured, and a journal, gate state and handler set of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "captured_log.hpp"
#include "fake_exchange.hpp"
#include "fake_library.hpp"
#include "log/logger.hpp"
#include "memory_journal_store.hpp"
#include "operations/gate.hpp"
#include "operations/handlers.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/journal.hpp"
#include "terminal/busy_flag.hpp"
#include "terminal/library.hpp"

namespace testoperations {

using Texts = std::vector<std::optional<std::string>>;
using Handler = void (operations::Handlers::*)(exchange::ResponseWriter&, exchange::Request&) const;

// The answer, and whether the busy flag was still taken when its status was written.
struct RecordedAnswer : fake::RecordedResponse {
  explicit RecordedAnswer(const terminal::BusyFlag& flag) {
    onStatus = [this, &flag] { flagTakenWhenAnswered = flag.isTaken(); };
  }
  bool flagTakenWhenAnswered = false;
};

// A POST whose body arrives in pieces of at most three bytes.
inline fake::ScriptedRequest bodyRequest(std::string_view body) {
  return fake::ScriptedRequest(fake::pieces(body, 3));
}

inline outcomes::FingerprintSecret secretOf(std::uint8_t fill) {
  outcomes::FingerprintSecret::Bytes bytes;
  bytes.fill(fill);
  return outcomes::FingerprintSecret(bytes);
}

inline constexpr std::pair<const char*, Handler> gatedRoutes[] = {
    {"zelkaInit", &operations::Handlers::zelkaInit},
    {"zelkaPago", &operations::Handlers::zelkaPago},
    {"zelkaDevolucion", &operations::Handlers::zelkaDevolucion},
    {"zelkaDevolucionTerminal", &operations::Handlers::zelkaDevolucionTerminal},
    {"zelkaDevolucionTarjeta", &operations::Handlers::zelkaDevolucionTarjeta},
};

struct Call {
  std::string name;
  std::vector<terminal::Word> words;
  Texts texts;
  bool flagTaken;
  bool bufferZeroed;
};

class OperationsFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The library's load record is the binding's, logged once per process: out of these logs.
    terminal::findExport(terminal::proc_fnDllParaZelkaLatente);
    logging::logger().setSink(std::make_unique<testlog::TextSink>(log_));
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    for (const auto& [entry, textCount] : fake::kExportTexts)
      library.bodies[entry.name] = [this, name = entry.name, textCount](std::span<const terminal::Word> arguments) {
        return record(name, textCount, arguments);
      };
  }

  void TearDown() override {
    logging::logger().setSink(std::make_unique<logging::StderrSink>());
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies.clear();
  }

  RecordedAnswer answer() const { return RecordedAnswer(gate_.opEnCurso); }
  void serve(Handler handler, exchange::ResponseWriter& w, exchange::Request& r) const { (handlers_.*handler)(w, r); }

  // The log without the record prefixes' changing date, time and stamp.
  std::string logLines() const {
    std::string lines;
    for (std::size_t at = 0; (at = log_.find('\n', at)) != std::string::npos; ++at) {
      const std::size_t end = log_.find('\n', at + 1);
      std::string_view line(log_.data() + at + 1, (end == std::string::npos ? log_.size() : end) - at - 1);
      if (line.size() > 21 && line[4] == '-' && line[10] == 'T' && line[19] == 'Z') lines += std::string(line.substr(21)) + "|";
    }
    return lines;
  }

  outcomes::Journal journal_;
  operations::GateState gate_{journal_, secretOf(0x5A)};
  const operations::Handlers handlers_{gate_};
  std::string log_;
  std::vector<Call> calls_;
  std::vector<std::uint16_t> result_ = {'<', 'x', '/', '>'};
  std::map<std::string, std::int32_t> returned_;

 private:
  // A call's texts and whether the flag was taken; a result buffer's state, then the result copied
  // into it.
  std::int32_t record(const std::string& name, std::size_t textCount, std::span<const terminal::Word> arguments) {
    Call call{name, {arguments.begin(), arguments.end()}, {}, gate_.opEnCurso.isTaken(), false};
    for (std::size_t i = 0; i < textCount; ++i) {
      if (arguments[i] == 0)
        call.texts.push_back(std::nullopt);
      else
        call.texts.push_back(std::string(reinterpret_cast<const char*>(arguments[i])));
    }
    if (arguments.size() == textCount + 2) {
      auto* buffer = reinterpret_cast<std::uint16_t*>(arguments[textCount]);
      call.bufferZeroed = std::all_of(buffer, buffer + arguments[textCount + 1], [](auto unit) { return unit == 0; });
      std::copy(result_.begin(), result_.end(), buffer);
    }
    calls_.push_back(std::move(call));
    return returned_[name];
  }
};

// The journal on files in memory for one test; afterwards, on fresh empty ones.
class JournalOnMemoryFiles {
 public:
  JournalOnMemoryFiles(outcomes::Journal& journal, testjournal::MemoryFiles& files) : journal_(journal) {
    journal_.useStore(std::make_unique<testjournal::MemoryStore>(files));
  }
  ~JournalOnMemoryFiles() { journal_.useStore(std::make_unique<testjournal::MemoryStore>(fresh_)); }

 private:
  outcomes::Journal& journal_;
  testjournal::MemoryFiles fresh_;
};

}  // namespace testoperations
