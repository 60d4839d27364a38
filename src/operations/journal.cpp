/*
 * Records each operation as JSON lines that share an id: a start line, an end line with a result
 * or an error, and a delivery line. start() hands out the id that the later calls need. lookup()
 * reads both files again and joins the lines by id, using the running operations in memory to tell
 * one under way from one interrupted. A single mutex guards the store, the last id and the running
 * map, and is held during the disk writes too.
 */
#include "operations/journal.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "log/logger.hpp"

namespace operations {
namespace {

namespace json = boost::json;

// Every line of both files as JSON objects, oldest first; a line that is not one (cut short by a
// power cut, say) is passed over.
template <class Visit>
void forEachLine(const std::string& text, Visit&& visit) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline still counts; at then passes the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    json::error_code ec;
    json::value line = json::parse(std::string_view(text).substr(at, end - at), ec);
    // Visitors read the id with as_int64(), which throws on another type, so lines without an
    // integer id are kept from them.
    if (!ec && line.is_object() && line.as_object().contains("id") && line.as_object().at("id").is_int64())
      visit(line.as_object());
    at = end + 1;
  }
}

// An operation as the lines about it tell it.
struct Told {
  // Stays empty when no start line was found for the id.
  json::object start;
  json::object end;
  std::optional<bool> delivered;
};

}  // namespace

std::string isoLocalTime(const platform::LocalTime& t) {
  const int offset = t.utcOffsetMinutes;
  // The sign is printed separately, so hours and minutes are taken from the magnitude: -210 gives
  // "-03:30".
  const int magnitude = std::abs(offset);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

Journal::Journal(Clock clock, std::uint64_t rollOverBytes) : clock_(std::move(clock)), rollOverBytes_(rollOverBytes) {}

void Journal::useStore(std::unique_ptr<JournalStore> store) {
  std::lock_guard<std::mutex> hold(lock_);
  store_ = std::move(store);
  running_.clear();
  // Both files count, since right after a roll-over the highest id may be in the older one. With
  // 41 there and 57 in the current file, the next start gets 58.
  for (const std::string& text : {store_->readOlder(), store_->readCurrent()})
    forEachLine(text, [this](const json::object& line) { lastId_ = std::max(lastId_, line.at("id").as_int64()); });
}

OperationId Journal::start(std::string_view operacion, std::span<const RecordedMember> members) {
  std::lock_guard<std::mutex> hold(lock_);
  const OperationId id = ++lastId_;
  // Entered under the same lock as the start line is written, so a lookup cannot take a fresh
  // operation for an interrupted one.
  running_.emplace(id, std::string(operacion));
  json::object line;
  line["id"] = id;
  line["operacion"] = operacion;
  line["inicio"] = isoLocalTime(clock_());
  for (const RecordedMember& member : members)
    if (member.name != "firma") line[member.name] = member.value;
  append(json::serialize(line));
  return id;
}

void Journal::end(OperationId id, const OperationResult& result) {
  std::lock_guard<std::mutex> hold(lock_);
  json::object line;
  line["id"] = id;
  line["fin"] = isoLocalTime(clock_());
  if (const auto* text = std::get_if<std::string>(&result))
    line["resultado"] = *text;
  else
    line["retorno"] = std::get<std::int32_t>(result);
  append(json::serialize(line));
  running_.erase(id);
}

// This line carries "fin" as well, so lookup() reports the operation as "terminada", with its
// error in place of a result.
void Journal::fail(OperationId id, std::string_view error) {
  std::lock_guard<std::mutex> hold(lock_);
  json::object line;
  line["id"] = id;
  line["fin"] = isoLocalTime(clock_());
  line["error"] = error;
  append(json::serialize(line));
  running_.erase(id);
}

void Journal::delivered(OperationId id, bool reachedClient) {
  std::lock_guard<std::mutex> hold(lock_);
  json::object line;
  line["id"] = id;
  line["entregada"] = reachedClient;
  append(json::serialize(line));
}

// With the lock held. A journal that cannot be written never holds a payment up: the failure is
// logged and the operation goes on.
void Journal::append(std::string line) {
  if (!store_) return;
  line += '\n';
  std::string error;
  // Rolls over before writing, so a line is never split between files. With a limit of 100 and 80
  // bytes written, a line of 30 rolls over and one of 20 does not. An empty file is never rolled
  // over, as one oversized line would then push out the older file for nothing. If rolling over
  // fails, the line still goes to the current file.
  if (store_->currentSize() + line.size() > rollOverBytes_ && store_->currentSize() > 0 && !store_->rollOver(error))
    logging::logger().stamped("operaciones.jsonl: cannot roll over: %s", error);
  if (!store_->appendDurably(line, error)) logging::logger().stamped("operaciones.jsonl: cannot write: %s", error);
}

std::optional<std::string> Journal::lookup(std::optional<std::string_view> numero) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!store_) return std::nullopt;
  // Keyed by id, because an operation's start line may be in the older file and its end line in
  // the current one.
  std::map<OperationId, Told> told;
  for (const std::string& text : {store_->readOlder(), store_->readCurrent()}) {
    forEachLine(text, [&told](const json::object& line) {
      Told& operation = told[line.at("id").as_int64()];
      if (line.contains("operacion")) {
        operation.start = line;
      } else if (line.contains("fin")) {
        operation.end = line;
      } else if (const json::value* delivered = line.if_contains("entregada"); delivered && delivered->is_bool()) {
        operation.delivered = delivered->as_bool();
      }
    });
  }
  // Highest id first, so the first match is the latest operation.
  for (auto it = told.rbegin(); it != told.rend(); ++it) {
    const auto& [id, operation] = *it;
    // The start line may have gone with a dropped older file; the remaining lines cannot say what
    // the operation was.
    if (operation.start.empty()) continue;
    if (numero) {
      // Operations recorded without a numero, such as the start call, never match.
      const json::value* recorded = operation.start.if_contains("numero");
      if (!recorded || !recorded->is_string() || recorded->as_string() != *numero) continue;
    }
    json::object answer;
    answer["id"] = id;
    answer["operacion"] = operation.start.at("operacion");
    const bool ended = !operation.end.empty();
    // running_ knows only operations started since the store was set, so an unfinished one from an
    // earlier run is "interrumpida".
    answer["estado"] = ended ? "terminada" : running_.count(id) ? "en curso" : "interrumpida";
    answer["inicio"] = operation.start.at("inicio");
    if (ended) answer["fin"] = operation.end.at("fin");
    for (const auto& member : operation.start)
      if (member.key() != "id" && member.key() != "operacion" && member.key() != "inicio")
        answer[member.key()] = member.value();
    if (ended) {
      for (const char* result : {"resultado", "retorno", "error"})
        if (const json::value* value = operation.end.if_contains(result)) answer[result] = *value;
      // Without a delivery line the answer is not known to have arrived, which is reported as
      // false.
      answer["entregada"] = operation.delivered.value_or(false);
    }
    return json::serialize(answer);
  }
  return std::nullopt;
}

std::optional<std::pair<OperationId, std::string>> Journal::inProgress() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_.empty()) return std::nullopt;
  // The highest id, should several be running; it is a copy, good after the lock is released.
  return *running_.rbegin();
}

Journal& journal() {
  // Never destroyed: connection threads may still use it while the process ends.
  static Journal* const processJournal = new Journal();
  return *processJournal;
}

}  // namespace operations
