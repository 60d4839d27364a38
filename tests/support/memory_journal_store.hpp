#pragma once
// The journal's two files in memory, shared by the test and every store made on them, so that a new
// Journal on the same files is a restart. Writes can be made to fail (and to leave part of their
// bytes behind), a file to exist but not be readable, and a power cut loses what was written but
// not flushed.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcomes/journal_store.hpp"

namespace testjournal {

struct MemoryFiles {
  // Empty: the file does not exist.
  std::string older;
  std::string current;
  // How much of current is on the disk for sure.
  std::size_t currentFlushed = 0;

  // The next so many writes fail with this reason, each leaving its first partialBytes behind.
  int failingWrites = 0;
  std::string failure = "disk full";
  std::size_t partialBytes = 0;
  // While set, reading that file fails with this reason.
  std::optional<std::string> olderUnreadable;
  std::optional<std::string> currentUnreadable;

  int rollOvers = 0;
  int reads = 0;
  int durableWrites = 0;
  int plainWrites = 0;
  // The waits between the tries of a line, kept instead of waited.
  std::vector<std::chrono::milliseconds> pauses;

  void failEveryWrite() { failingWrites = std::numeric_limits<int>::max(); }
  void powerCut() { current.resize(currentFlushed); }
};

class MemoryStore final : public outcomes::JournalStore {
 public:
  explicit MemoryStore(MemoryFiles& files) : files_(files) {}

  failure::Result<void> appendDurably(std::string_view bytes) override {
    ++files_.durableWrites;
    failure::Result<void> appended = appendTo(bytes);
    if (appended) files_.currentFlushed = files_.current.size();
    return appended;
  }
  failure::Result<void> append(std::string_view bytes) override {
    ++files_.plainWrites;
    return appendTo(bytes);
  }
  std::uint64_t currentSize() override { return files_.current.size(); }
  failure::Result<void> rollOver() override {
    files_.older = std::move(files_.current);
    files_.current.clear();
    files_.currentFlushed = 0;
    ++files_.rollOvers;
    return {};
  }
  outcomes::JournalFileText readOlder() override {
    ++files_.reads;
    return read(files_.older, files_.olderUnreadable);
  }
  outcomes::JournalFileText readCurrent() override {
    ++files_.reads;
    return read(files_.current, files_.currentUnreadable);
  }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { files_.pauses.push_back(pause); }

 private:
  failure::Result<void> appendTo(std::string_view bytes) {
    if (files_.failingWrites > 0) {
      --files_.failingWrites;
      files_.current += bytes.substr(0, files_.partialBytes);
      return failure::Failure{0, files_.failure};
    }
    files_.current += bytes;
    return {};
  }

  static outcomes::JournalFileText read(const std::string& text, const std::optional<std::string>& unreadable) {
    using State = outcomes::JournalFileText::State;
    if (unreadable) return {State::unreadable, {}, *unreadable};
    if (text.empty()) return {};
    return {State::read, text, {}};
  }

  MemoryFiles& files_;
};

}  // namespace testjournal
