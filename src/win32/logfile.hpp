#pragma once
#include <string>

#include "shell/logger.hpp"
#include "win32/handle.hpp"

namespace win32 {

// Opens the log for appending: created when missing, never truncated, shared for reading and
// writing but not deletion, not inherited. Empty handle and the system's error code on failure.
UniqueHandle openLogFile(const std::string& path, unsigned long& error);

class FileSink final : public shell::LogSink {
 public:
  explicit FileSink(UniqueHandle file) : file_(std::move(file)) {}
  void write(std::string_view record) override;

 private:
  UniqueHandle file_;
};

}  // namespace win32
