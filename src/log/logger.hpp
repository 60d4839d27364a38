#pragma once
// The program's log: every record is the local date and time, a blank and the message, with a
// newline added when the message lacks one, written whole with one write under the logger's lock.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "failure/failure.hpp"
#include "platform/platform.hpp"

namespace logging {

// A value for a formatted record: %s takes text, %d an integer.
class LogValue {
 public:
  LogValue(std::string_view text) : value_(text) {}
  LogValue(const std::string& text) : value_(std::string_view(text)) {}
  LogValue(const char* text) : value_(std::string_view(text)) {}
  LogValue(long long number) : value_(number) {}
  LogValue(long number) : value_(static_cast<long long>(number)) {}
  LogValue(int number) : value_(static_cast<long long>(number)) {}

  void appendTo(std::string& out) const;

 private:
  std::variant<std::string_view, long long> value_;
};

// Replaces %s and %d with the values in order; %% is a percent sign.
std::string formatMessage(std::string_view format, std::initializer_list<LogValue> values);

// "2006-01-02T15:04:05Z" style, from the local time; the Z is a fixed letter.
std::string stamp(const platform::LocalTime& time);
std::string stamp();

// "2006/01/02 15:04:05 " + message, with a newline added when the message does not end in one.
std::string makeRecord(const platform::LocalTime& time, std::string_view message);

// The frame of the program's own messages: a newline, the stamp, a blank, the text, two newlines.
std::string stampedMessage(std::string_view stampText, std::string_view text);

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One write of a whole record, or why it could not be written; never tried again.
  virtual failure::Result<void> write(std::string_view record) = 0;
};

class StderrSink final : public LogSink {
 public:
  failure::Result<void> write(std::string_view record) override {
    platform::writeStderr(record);
    return {};
  }
};

// While records cannot be written: the last reason, when the first was lost, and how many were.
struct LogWriteFailure {
  std::string error;
  platform::LocalTime since;
  std::uint64_t dropped = 0;
};

class Logger {
 public:
  // Told when records stop being written (with the failure) and when one is written again (nullopt).
  // It must not log: it is called with the listener's lock held.
  using WriteListener = std::function<void(const std::optional<LogWriteFailure>& failure)>;

  explicit Logger(std::unique_ptr<LogSink> sink, std::function<platform::LocalTime()> clock = platform::localNow)
      : clock_(std::move(clock)), sink_(std::move(sink)) {}

  void setSink(std::unique_ptr<LogSink> sink);

  // Formatted record: format with %s and %d placeholders.
  template <class... Values>
  void printf(std::string_view format, const Values&... values) {
    write(formatMessage(format, {LogValue(values)...}));
  }

  // One of the program's own messages, in its stamped frame (stampedMessage).
  template <class... Values>
  void stamped(std::string_view format, const Values&... values) {
    write(stampedMessage(stamp(), formatMessage(format, {LogValue(values)...})));
  }

  // List record: the values separated by single blanks, then a newline.
  void println(std::initializer_list<LogValue> values);

  void write(std::string_view message);

  // Until a record is written again, why records are lost.
  std::optional<LogWriteFailure> writeFailure() const;
  // Called at once when records are being lost already.
  void setWriteListener(WriteListener listener);

 private:
  void noteLost(const failure::Failure& why, const platform::LocalTime& when);
  void reportWriteState();

  const std::function<platform::LocalTime()> clock_;
  mutable std::mutex lock_;
  std::unique_ptr<LogSink> sink_;
  std::optional<LogWriteFailure> failure_;

  std::mutex listenerLock_;  // taken before lock_, never inside it
  WriteListener listener_;
  bool reportedFailing_ = false;
};

// The process's logger: standard error until start-up hands it the log file.
Logger& logger();

}  // namespace logging
