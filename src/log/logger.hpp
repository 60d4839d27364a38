#pragma once
// The program's log: every record is the local date and time, a blank and the message, with a
// newline added when the message lacks one, written whole with one write under the logger's lock.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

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
  // One write of a whole record; failures are the sink's to ignore.
  virtual void write(std::string_view record) = 0;
};

class StderrSink final : public LogSink {
 public:
  void write(std::string_view record) override { platform::writeStderr(record); }
};

class Logger {
 public:
  explicit Logger(std::unique_ptr<LogSink> sink) : sink_(std::move(sink)) {}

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

 private:
  std::mutex lock_;
  std::unique_ptr<LogSink> sink_;
};

// The process's logger: standard error until start-up hands it the log file.
Logger& logger();

}  // namespace logging
