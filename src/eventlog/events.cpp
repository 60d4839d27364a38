/*
 * Turns what happened in the program into events with fixed ids and ordered strings, and passes
 * them to one process-wide sink. The builder functions only make values; nothing is sent until
 * report is called, and an event reported before setSink is dropped. The sink and its lock live in
 * a single holder shared by all threads.
 */
#include "eventlog/events.hpp"

#include <cstdio>
#include <mutex>

namespace eventlog {

namespace {

// An insert that is empty would leave a gap in the message.
std::string orDash(std::string_view value) { return value.empty() ? "-" : std::string(value); }

Event operationEvent(std::uint32_t id, const OperationToCheck& operation) {
  return {id, EventType::warning,
          {std::to_string(operation.id), orDash(operation.operacion), orDash(operation.importe),
           orDash(operation.numero)}};
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Backslash, "u", four digits and the terminating null take 7 of the 8 bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

struct SinkHolder {
  std::mutex lock;
  Sink sink;
};

// Never destroyed: the supervising process and every thread of the serving one may report until the
// process ends.
SinkHolder& holder() {
  static SinkHolder* const held = new SinkHolder;
  return *held;
}

}  // namespace

Event started(std::string_view version, std::string_view address, std::string_view library) {
  return {kStarted, EventType::information, {std::string(version), std::string(address), std::string(library)}};
}

Event libraryLoaded(std::string_view path, std::string_view version, bool simulator) {
  return {kLibraryLoaded, EventType::information,
          {std::string(path), orDash(version),
           simulator ? "Es el simulador del terminal, no la biblioteca del fabricante." : ""}};
}

Event notStarted(std::string_view address, std::string_view why, std::string_view detail) {
  return {kNotStarted, EventType::error, {std::string(address), std::string(why), orDash(detail)}};
}

Event libraryNotLoaded(std::string_view fileName, std::string_view why) {
  return {kLibraryNotLoaded, EventType::error, {std::string(fileName), orDash(why)}};
}

Event exportMissing(std::string_view exportName, std::string_view fileName, std::string_view why) {
  return {kExportMissing, EventType::error, {std::string(exportName), std::string(fileName), orDash(why)}};
}

Event restarted(const RestartFacts& facts) {
  // The strings are matched to the message's inserts by position alone, so their order is fixed by
  // the message text. gaveUp uses another order, with the limit and window first and the end last.
  return {kRestarted,
          EventType::error,
          {orDash(facts.end), std::to_string(facts.pauseMilliseconds), std::to_string(facts.restartsSinceStart),
           std::to_string(facts.restartsInWindow), std::to_string(facts.mostRestarts),
           std::to_string(facts.windowMinutes)}};
}

Event crashed(std::string_view end) { return {kCrashed, EventType::error, {orDash(end)}}; }

Event gaveUp(const RestartFacts& facts) {
  return {kGaveUp,
          EventType::error,
          {std::to_string(facts.mostRestarts), std::to_string(facts.windowMinutes), orDash(facts.end)}};
}

Event interrupted(const OperationToCheck& operation) { return operationEvent(kInterrupted, operation); }

Event outcomeUnknown(const OperationToCheck& operation) { return operationEvent(kOutcomeUnknown, operation); }

Event journalNotWritable(std::string_view why) { return {kJournalNotWritable, EventType::error, {orDash(why)}}; }

Event journalWritable() { return {kJournalWritable, EventType::information, {}}; }

std::optional<Event> JournalWriteWatch::next(const std::optional<std::string>& failure) {
  // Only a change between writing and failing counts. A first call without a failure gives
  // nothing, a failure then gives journalNotWritable, a second failure with another reason gives
  // nothing, and the next success gives journalWritable.
  if (failure.has_value() == failing_) return std::nullopt;
  failing_ = failure.has_value();
  return failure ? journalNotWritable(*failure) : journalWritable();
}

std::string callRecord(const Event& event) {
  std::string line = "{\"source\":";
  appendJsonString(line, kSourceName);
  line += ",\"type\":" + std::to_string(static_cast<unsigned>(event.type));
  line += ",\"category\":0,\"id\":" + std::to_string(event.id) + ",\"strings\":[";
  for (std::size_t i = 0; i < event.strings.size(); ++i) {
    if (i > 0) line += ',';
    appendJsonString(line, event.strings[i]);
  }
  return line + "]}";
}

void setSink(Sink sink) {
  std::lock_guard<std::mutex> hold(holder().lock);
  holder().sink = std::move(sink);
}

void report(const Event& event) {
  // The lock is held while the sink runs, so calls never overlap and setSink waits for one in
  // progress. A sink must therefore not call report or setSink itself, as the mutex is not
  // recursive.
  std::lock_guard<std::mutex> hold(holder().lock);
  if (holder().sink) holder().sink(event);
}

}  // namespace eventlog
