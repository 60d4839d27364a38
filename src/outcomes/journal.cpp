#include "outcomes/journal.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "log/logger.hpp"

namespace outcomes {
namespace {

namespace json = boost::json;

// The values of the lookup keys among a start line's members.
template <class Members, class Value>
LookupKeyValues lookupKeys(const Members& members, Value&& valueOf) {
  LookupKeyValues keys;
  for (std::size_t key = 0; key < kLookupKeys.size(); ++key)
    for (const auto& member : members)
      if (std::optional<std::string> value = valueOf(member, kLookupKeys[key])) keys[key] = std::move(value);
  return keys;
}

LookupKeyValues lookupKeys(std::span<const RecordedMember> members) {
  return lookupKeys(members, [](const RecordedMember& member, std::string_view key) -> std::optional<std::string> {
    if (member.name != key) return std::nullopt;
    return std::string(member.value);
  });
}

LookupKeyValues lookupKeys(const json::object& line) {
  return lookupKeys(line, [](const json::key_value_pair& member, std::string_view key) -> std::optional<std::string> {
    if (member.key() != key || !member.value().is_string()) return std::nullopt;
    return std::string(member.value().as_string());
  });
}

// The lines of one file that are not journal lines: a line cut short by a power cut, or one glued
// to such a line by an older version of this program. Passed over, and logged once per file.
struct PassedOver {
  int count = 0;
  int firstLine = 0;
};

// Puts every line of a file's text into the index, oldest first.
PassedOver indexLines(std::string_view text, OperationIndex& index, OperationId& lastId) {
  PassedOver passedOver;
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.empty()) continue;
    json::error_code ec;
    json::value parsed = json::parse(line, ec);
    const json::value* id = !ec && parsed.is_object() ? parsed.as_object().if_contains("id") : nullptr;
    if (id == nullptr || !id->is_int64()) {
      if (passedOver.count++ == 0) passedOver.firstLine = number;
      continue;
    }
    const json::object& fields = parsed.as_object();
    lastId = std::max(lastId, id->as_int64());
    if (fields.contains("operacion")) {
      index.started(id->as_int64(), std::string(line), lookupKeys(fields));
    } else if (fields.contains("fin")) {
      index.ended(id->as_int64(), std::string(line));
    } else if (const json::value* delivered = fields.if_contains("entregada"); delivered && delivered->is_bool()) {
      index.delivered(id->as_int64(), delivered->as_bool());
    }
  }
  return passedOver;
}

void logPassedOver(std::string_view fileName, const PassedOver& passedOver) {
  if (passedOver.count == 0) return;
  logging::logger().stamped("%s: %d line(s) passed over, not journal lines (the first is line %d)", fileName,
                            passedOver.count, passedOver.firstLine);
}

json::object endLine(OperationId id, const platform::LocalTime& now) {
  json::object line;
  line["id"] = id;
  line["fin"] = isoLocalTime(now);
  return line;
}

// "2026-12-17T09:30:05+01:00" as milliseconds since 1970; nullopt when it is not such a time.
std::optional<std::int64_t> millisecondsSince1970Of(std::string_view iso) {
  int year, month, day, hour, minute, second, offsetHours, offsetMinutes;
  char sign;
  if (iso.size() != 25 ||
      std::sscanf(std::string(iso).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second, &sign, &offsetHours, &offsetMinutes) != 9 ||
      (sign != '+' && sign != '-'))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t offset = (sign == '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes);
  return ((days * 24 + hour) * 60 + minute - offset) * 60000 + second * 1000;
}

// An operation as a lookup answers it.
std::string answerOf(const OperationIndex::Entry& entry, bool runningHere) {
  const auto& [id, operation] = entry;
  const json::object start = json::parse(operation.startLine).as_object();
  const bool ended = !operation.endLine.empty();
  const json::object end = ended ? json::parse(operation.endLine).as_object() : json::object();
  json::object answer;
  answer["id"] = id;
  answer["operacion"] = start.at("operacion");
  if (!ended)
    answer["estado"] = runningHere ? "en curso" : "interrumpida";
  else if (const json::value* estado = end.if_contains("estado"))
    answer["estado"] = *estado;
  else
    answer["estado"] = "terminada";
  if (const json::value* inicio = start.if_contains("inicio")) answer["inicio"] = *inicio;
  if (ended) answer["fin"] = end.at("fin");
  for (const auto& member : start)
    if (member.key() != "id" && member.key() != "operacion" && member.key() != "inicio")
      answer[member.key()] = member.value();
  if (ended) {
    for (const char* result : {"resultado", "retorno", "error"})
      if (const json::value* value = end.if_contains(result)) answer[result] = *value;
    answer["entregada"] = operation.delivered.value_or(false);
  }
  return json::serialize(answer);
}

}  // namespace

std::string isoLocalTime(const platform::LocalTime& t) {
  const int offset = t.utcOffsetMinutes;
  const int magnitude = std::abs(offset);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

Journal::Journal(Clock clock, std::uint64_t rollOverBytes, Pause pause, IdClock idClock)
    : clock_(std::move(clock)), rollOverBytes_(rollOverBytes), pause_(std::move(pause)), idClock_(std::move(idClock)) {}

void Journal::sleepFor(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::int64_t Journal::millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Journal::useStore(std::unique_ptr<JournalStore> store) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // As a new process would: what the files hold is all there is.
    store_ = std::move(store);
    running_.clear();
    lastId_ = 0;
    unread_.reset();
    const JournalFileText older = store_->readOlder();
    const JournalFileText current = store_->readCurrent();
    indexFiles(older, current);
    // A file that exists but cannot be read still holds operations and their ids: ids go on from
    // the clock, far above any count of operations, so that none is used twice.
    for (const auto& [name, file] :
         {std::pair{"operaciones.jsonl", &current}, std::pair{"operaciones.1.jsonl", &older}}) {
      if (file->state != JournalFileText::State::unreadable) continue;
      lastId_ = std::max(lastId_, idClock_());
      if (!unread_) unread_ = Unread{std::string(name) + " cannot be read: " + file->error, lastId_ + 1};
      logging::logger().stamped("%s cannot be read, operation ids go on from %d so that none is used twice: %s", name,
                                lastId_ + 1, file->error);
    }
    // A line cut short by a power cut would swallow the next start line: it is ended first. A file
    // that cannot be read may end so too.
    mayEndTorn_ = current.state == JournalFileText::State::unreadable ||
                  (!current.text.empty() && current.text.back() != '\n');
    std::string error;
    if (current.state == JournalFileText::State::read && mayEndTorn_) write("", Durability::flushed, error);
  }
  reportWriteState();
}

// With the lock held: both files' lines into the index, the older file first.
void Journal::indexFiles(const JournalFileText& older, const JournalFileText& current) {
  index_.clear();
  logPassedOver("operaciones.1.jsonl", indexLines(older.text, index_, lastId_));
  index_.rolledOver();
  logPassedOver("operaciones.jsonl", indexLines(current.text, index_, lastId_));
}

// With the lock held, while a file that could not be read at opening is missing from the index: once
// both can be read, the index is made from them again (they hold the lines written since as well).
void Journal::completeIndex() {
  const JournalFileText older = store_->readOlder();
  const JournalFileText current = store_->readCurrent();
  if (older.state == JournalFileText::State::unreadable || current.state == JournalFileText::State::unreadable) return;
  indexFiles(older, current);
  unread_.reset();
  logging::logger().stamped("operaciones.jsonl can be read again: lookups see all of it");
}

JournalStart Journal::start(std::string_view operacion, std::span<const RecordedMember> members) {
  std::unique_lock<std::mutex> hold(lock_);
  // Taken before the first try, so that no other start gets it while this one pauses.
  const OperationId id = ++lastId_;
  json::object line;
  line["id"] = id;
  line["operacion"] = operacion;
  line["inicio"] = isoLocalTime(clock_());
  for (const RecordedMember& member : members)
    if (member.name != "firma") line[member.name] = member.value;
  std::string text = json::serialize(line);
  std::string error;
  for (auto pause = kStartRetryPauses.begin(); !write(text, Durability::flushed, error); ++pause) {
    if (pause == kStartRetryPauses.end()) {
      logging::logger().stamped("operaciones.jsonl: %s not started, its start line cannot be written: %s", operacion,
                                error);
      hold.unlock();
      reportWriteState();
      return {std::nullopt, error};
    }
    hold.unlock();
    reportWriteState();
    pause_(*pause);
    hold.lock();
  }
  if (store_) index_.started(id, std::move(text), lookupKeys(members));
  running_.emplace(id, std::string(operacion));
  hold.unlock();
  reportWriteState();
  return {id, {}};
}

void Journal::usePause(Pause pause) {
  std::lock_guard hold(lock_);
  pause_ = std::move(pause);
}

void Journal::end(OperationId id, const OperationResult& result) {
  json::object line = endLine(id, clock_());
  if (const auto* text = std::get_if<std::string>(&result))
    line["resultado"] = *text;
  else
    line["retorno"] = std::get<std::int32_t>(result);
  writeEnd(id, json::serialize(line));
}

void Journal::fail(OperationId id, std::string_view error) {
  json::object line = endLine(id, clock_());
  line["error"] = error;
  writeEnd(id, json::serialize(line));
}

void Journal::unknown(OperationId id, std::string_view reason) {
  json::object line = endLine(id, clock_());
  line["estado"] = "desconocido";
  line["error"] = reason;
  writeEnd(id, json::serialize(line));
}

void Journal::writeEnd(OperationId id, std::string line) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::string error;
    if (!write(line, Durability::flushed, error))
      logging::logger().stamped("operaciones.jsonl: cannot write the end of operation %d: %s", id, error);
    if (store_) index_.ended(id, std::move(line));
    running_.erase(id);
  }
  reportWriteState();
}

void Journal::delivered(OperationId id, bool reachedClient) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    json::object line;
    line["id"] = id;
    line["entregada"] = reachedClient;
    std::string error;
    if (!write(json::serialize(line), Durability::written, error))
      logging::logger().stamped("operaciones.jsonl: cannot write the delivery of operation %d: %s", id, error);
    if (store_) index_.delivered(id, reachedClient);
  }
  reportWriteState();
}

// With the lock held: one line (an empty one ends a torn line) into the current file, rolling over
// first when the line would take it past its size. Without a store there is nothing to write.
bool Journal::write(std::string_view line, Durability durability, std::string& error) {
  if (!store_) return true;
  std::string bytes = mayEndTorn_ ? "\n" : "";
  if (!line.empty()) bytes.append(line).push_back('\n');
  const std::uint64_t size = store_->currentSize();
  if (size > 0 && size + bytes.size() > rollOverBytes_) {
    std::string rollOverError;
    if (store_->rollOver(rollOverError))
      index_.rolledOver();
    else
      logging::logger().stamped("operaciones.jsonl: cannot roll over: %s", rollOverError);
  }
  const bool written = durability == Durability::flushed ? store_->appendDurably(bytes, error)
                                                         : store_->append(bytes, error);
  mayEndTorn_ = !written;
  if (written != writeFailure_.has_value()) return written;
  writeFailure_ = written ? std::nullopt : std::optional(error);
  if (written)
    logging::logger().stamped("operaciones.jsonl written again");
  else
    logging::logger().stamped("operaciones.jsonl cannot be written: %s", error);
  return written;
}

std::optional<std::string> Journal::lookup(std::optional<std::string_view> numero) {
  return numero ? lookupWith(kNumeroKey, *numero) : lookupWith(std::nullopt, {});
}

std::optional<std::string> Journal::lookupByClave(std::string_view clave) { return lookupWith(kClaveKey, clave); }

std::optional<KeyedOperation> Journal::keyed(std::string_view clave) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!store_) return std::nullopt;
  if (unread_) completeIndex();
  const OperationIndex::Entry* found = index_.latestWith(kClaveKey, clave);
  // Served as new, a key sent again could charge the customer twice.
  if (unread_ && (found == nullptr || found->first < unread_->firstIdSince))
    return KeyedOperation{0, {}, KeyedOperation::State::unreadable, {}, std::nullopt};
  if (found == nullptr) return std::nullopt;
  const auto& [id, operation] = *found;
  const json::object start = json::parse(operation.startLine).as_object();
  const json::value* inicio = start.if_contains("inicio");
  const std::optional<std::int64_t> startedMs =
      inicio && inicio->is_string() ? millisecondsSince1970Of(inicio->as_string()) : std::nullopt;
  if (!startedMs || idClock_() - *startedMs > std::chrono::milliseconds(kKeysKeptFor).count()) return std::nullopt;
  KeyedOperation keyed{id, {}, KeyedOperation::State::running, {}, std::nullopt};
  if (const json::value* huella = start.if_contains("huella"); huella && huella->is_string())
    keyed.huella = huella->as_string();
  if (operation.endLine.empty()) {
    if (!running_.count(id)) keyed.state = KeyedOperation::State::interrupted;
    return keyed;
  }
  const json::object end = json::parse(operation.endLine).as_object();
  if (end.contains("estado"))
    keyed.state = KeyedOperation::State::unknown;
  else if (const json::value* resultado = end.if_contains("resultado"); resultado && resultado->is_string())
    keyed = {id, std::move(keyed.huella), KeyedOperation::State::answered, std::string(resultado->as_string()), std::nullopt};
  else if (const json::value* retorno = end.if_contains("retorno"); retorno && retorno->is_int64())
    keyed = {id, std::move(keyed.huella), KeyedOperation::State::answered, {}, static_cast<std::int32_t>(retorno->as_int64())};
  else
    keyed.state = KeyedOperation::State::notCalled;
  return keyed;
}

std::optional<std::string> Journal::lookupWith(std::optional<std::size_t> key, std::string_view value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!store_) return std::nullopt;
  if (unread_) completeIndex();
  const OperationIndex::Entry* found = key ? index_.latestWith(*key, value) : index_.latest();
  // The file that cannot be read may hold a later one, or the one asked for.
  if (unread_ && (found == nullptr || found->first < unread_->firstIdSince)) {
    json::object unknown;
    unknown["estado"] = "desconocido";
    unknown["error"] = unread_->reason;
    return json::serialize(unknown);
  }
  if (found == nullptr) return std::nullopt;
  return answerOf(*found, running_.count(found->first) > 0);
}

std::optional<std::pair<OperationId, std::string>> Journal::inProgress() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_.empty()) return std::nullopt;
  return *running_.rbegin();
}

void Journal::setWriteStateListener(WriteStateListener listener) {
  {
    std::lock_guard<std::mutex> hold(listenerLock_);
    listener_ = std::move(listener);
    reportedFailing_ = false;
  }
  reportWriteState();
}

// Without the lock: tells the listener the state now, when it differs from the one last told. The
// listener's own lock keeps the reports in order.
void Journal::reportWriteState() {
  std::lock_guard<std::mutex> reporting(listenerLock_);
  std::optional<std::string> failure;
  {
    std::lock_guard<std::mutex> hold(lock_);
    failure = writeFailure_;
  }
  if (failure.has_value() == reportedFailing_) return;
  reportedFailing_ = failure.has_value();
  if (listener_) listener_(std::move(failure));
}

Journal& journal() {
  // Never destroyed: connection threads may still use it while the process ends.
  static Journal* const processJournal = new Journal();
  return *processJournal;
}

}  // namespace outcomes
