#pragma once
// The log file on Windows.
#include <string>

#include "log/logger.hpp"
#include "win32/handles.hpp"

namespace logging {

// Opens the log for appending: created when missing, never truncated, shared for reading and
// writing but not deletion, not inherited. No handle and the system's error code on failure.
win32::UniqueFileHandle openLogFile(const std::string& path, unsigned long& error);

class FileSink final : public LogSink {
 public:
  explicit FileSink(win32::UniqueFileHandle file) : file_(std::move(file)) {}
  failure::Result<void> write(std::string_view record) override;

 private:
  win32::UniqueFileHandle file_;
};

}  // namespace logging
