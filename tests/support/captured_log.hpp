#pragma once
// Log sinks that keep what the logger writes, for tests to read back. The logger's own lock already
// serialises writes; a test that reads while other threads still log passes a lock to share.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.hpp"

namespace testlog {

// One entry per write, so tests can check that each record was written whole.
class RecordsSink final : public logging::LogSink {
 public:
  explicit RecordsSink(std::vector<std::string>& records) : records_(records) {}
  failure::Result<void> write(std::string_view record) override {
    records_.emplace_back(record);
    return {};
  }

 private:
  std::vector<std::string>& records_;
};

// All writes appended to one text.
class TextSink final : public logging::LogSink {
 public:
  explicit TextSink(std::string& text, std::mutex* lock = nullptr) : text_(text), lock_(lock) {}
  failure::Result<void> write(std::string_view record) override {
    if (lock_ == nullptr) {
      text_ += record;
      return {};
    }
    std::lock_guard<std::mutex> hold(*lock_);
    text_ += record;
    return {};
  }

 private:
  std::string& text_;
  std::mutex* lock_;
};

}  // namespace testlog
