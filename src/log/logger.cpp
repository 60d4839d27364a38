#include "log/logger.hpp"

#include <cstdio>

namespace logging {

void LogValue::appendTo(std::string& out) const {
  if (const auto* text = std::get_if<std::string_view>(&value_))
    out += *text;
  else
    out += std::to_string(std::get<long long>(value_));
}

std::string formatMessage(std::string_view format, std::initializer_list<LogValue> values) {
  std::string out;
  out.reserve(format.size() + 32);
  const LogValue* next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next != values.end()) {
      (next++)->appendTo(out);
    } else {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    }
  }
  return out;
}

std::string stamp(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string stamp() { return stamp(platform::localNow()); }

std::string makeRecord(const platform::LocalTime& t, std::string_view message) {
  char prefix[32];
  int length = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                             t.minute, t.second);
  std::string record;
  record.reserve(static_cast<std::size_t>(length) + message.size() + 1);
  record.append(prefix, static_cast<std::size_t>(length));
  record += message;
  if (message.empty() || message.back() != '\n') record += '\n';
  return record;
}

std::string stampedMessage(std::string_view stampText, std::string_view text) {
  std::string message;
  message.reserve(stampText.size() + text.size() + 4);
  message += '\n';
  message += stampText;
  message += ' ';
  message += text;
  message += "\n\n";
  return message;
}

namespace {

std::string lostRecordsMessage(const LogWriteFailure& failure, const platform::LocalTime& now) {
  return stampedMessage(stamp(now), formatMessage("log.txt: %d record(s) since %s could not be written: %s",
                                               {static_cast<long long>(failure.dropped), stamp(failure.since),
                                                failure.error}));
}

}  // namespace

void Logger::setSink(std::unique_ptr<LogSink> sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
}

void Logger::write(std::string_view message) {
  const platform::LocalTime now = clock_();
  const std::string record = makeRecord(now, message);
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool wasFailing = failure_.has_value();
    // The records lost meanwhile are told before the first one written again; while that cannot be
    // written, this one is lost too.
    if (failure_) {
      if (const failure::Result<void> written = sink_->write(makeRecord(now, lostRecordsMessage(*failure_, now)));
          written)
        failure_.reset();
      else
        noteLost(written.failure(), now);
    }
    if (!failure_)
      if (const failure::Result<void> written = sink_->write(record); !written) noteLost(written.failure(), now);
    changed = wasFailing != failure_.has_value();
  }
  if (changed) reportWriteState();
}

// With the lock held: one more record lost, and why.
void Logger::noteLost(const failure::Failure& why, const platform::LocalTime& when) {
  if (!failure_) failure_ = LogWriteFailure{{}, when, 0};
  failure_->error = why.text;
  ++failure_->dropped;
}

std::optional<LogWriteFailure> Logger::writeFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failure_;
}

void Logger::setWriteListener(WriteListener listener) {
  {
    std::lock_guard<std::mutex> hold(listenerLock_);
    listener_ = std::move(listener);
    reportedFailing_ = false;
  }
  reportWriteState();
}

// Without the write lock: tells the listener the state now, when it differs from the one last told.
void Logger::reportWriteState() {
  std::lock_guard<std::mutex> reporting(listenerLock_);
  const std::optional<LogWriteFailure> failure = writeFailure();
  if (failure.has_value() == reportedFailing_) return;
  reportedFailing_ = failure.has_value();
  if (listener_) listener_(failure);
}

void Logger::println(std::initializer_list<LogValue> values) {
  std::string message;
  for (const LogValue* value = values.begin(); value != values.end(); ++value) {
    if (value != values.begin()) message += ' ';
    value->appendTo(message);
  }
  message += '\n';
  write(message);
}

Logger& logger() {
  // Never destroyed: other threads may still log while the process ends.
  static Logger* const processLogger = new Logger(std::make_unique<StderrSink>());
  return *processLogger;
}

}  // namespace logging
