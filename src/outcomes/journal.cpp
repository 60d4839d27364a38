#include "outcomes/journal.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <type_traits>

#include "log/logger.hpp"
#include "outcomes/overloaded.hpp"

namespace outcomes {
namespace {

namespace json = boost::json;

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
    json::object* fields = ec ? nullptr : parsed.if_object();
    const json::value* id = fields != nullptr ? fields->if_contains("id") : nullptr;
    if (id == nullptr || !id->is_int64()) {
      if (passedOver.count++ == 0) passedOver.firstLine = number;
      continue;
    }
    const OperationId operationId = id->get_int64();
    lastId = std::max(lastId, operationId);
    if (fields->contains(kWrittenAgainMember) && fields->contains("operacion")) {
      index.startedAgain(operationId, startedBy(std::move(*fields)));
    } else if (fields->contains("operacion")) {
      index.started(operationId, startedBy(std::move(*fields)));
    } else if (fields->contains("fin")) {
      index.ended(operationId, endingOf(std::move(*fields)));
    } else if (const json::value* delivered = fields->if_contains("entregada"); delivered && delivered->is_bool()) {
      index.delivered(operationId, delivered->get_bool());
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

const LineTime* finOf(const Ending& ending) {
  return std::visit(
      [](const auto& way) -> const LineTime* {
        if constexpr (std::is_same_v<std::decay_t<decltype(way)>, NotEnded>)
          return nullptr;
        else
          return &way.fin;
      },
      ending);
}

json::value estadoOf(const Ending& ending, bool runningHere) {
  if (std::holds_alternative<NotEnded>(ending)) return runningHere ? "en curso" : "interrumpida";
  if (std::holds_alternative<EndedUnknown>(ending)) return "desconocido";
  if (const auto* other = std::get_if<EndedOtherwise>(&ending))
    if (const json::value* estado = other->line->if_contains("estado")) return *estado;
  return "terminada";
}

// What an operation ended with, as the lookup answers it: resultado, retorno or error.
void addResult(json::object& answer, const Ending& ending) {
  std::visit(Overloaded{[](const NotEnded&) {},
                        [&answer](const EndedWithResult& ended) { answer["resultado"] = ended.resultado; },
                        [&answer](const EndedWithReturn& ended) { answer["retorno"] = ended.retorno; },
                        [&answer](const EndedWithError& ended) { answer["error"] = ended.error; },
                        [&answer](const EndedUnknown& ended) { answer["error"] = ended.reason; },
                        [&answer](const EndedOtherwise& ended) {
                          for (const char* result : {"resultado", "retorno", "error"})
                            if (const json::value* value = ended.line->if_contains(result)) answer[result] = *value;
                        }},
             ending);
}

// An operation as a lookup answers it.
std::string answerOf(const OperationIndex::Entry& entry, bool runningHere) {
  const auto& [id, operation] = entry;
  const LineTime* fin = finOf(operation.ending);
  json::object answer;
  answer["id"] = id;
  answer["operacion"] = operation.operacion;
  answer["estado"] = estadoOf(operation.ending, runningHere);
  if (operation.inicio) answer["inicio"] = operation.inicio->written();
  if (fin != nullptr) answer["fin"] = fin->written();
  for (const RecordedField& member : operation.members) answer[member.name] = member.value;
  if (fin != nullptr) {
    addResult(answer, operation.ending);
    answer["entregada"] = operation.delivered.value_or(false);
  }
  return json::serialize(answer);
}

std::string textOf(const json::value& value) {
  if (const json::string* text = value.if_string()) return std::string(*text);
  return json::serialize(value);
}

std::string memberText(const IndexedOperation& operation, std::string_view name) {
  for (const RecordedField& member : operation.members)
    if (member.name == name) return textOf(member.value);
  return {};
}

OperationSummary summaryOf(const OperationIndex::Entry& entry, bool runningHere) {
  const auto& [id, operation] = entry;
  OperationSummary summary;
  summary.id = id;
  summary.operacion = textOf(operation.operacion);
  summary.estado = textOf(estadoOf(operation.ending, runningHere));
  summary.importe = memberText(operation, "importe");
  summary.numero = memberText(operation, "numero");
  if (operation.inicio) summary.inicio = textOf(operation.inicio->written());
  if (const LineTime* fin = finOf(operation.ending)) summary.fin = textOf(fin->written());
  summary.entregada = operation.delivered;
  return summary;
}

// An end line that this program does not write, as a keyed request has always read it: any estado
// leaves the outcome unknown, a text resultado or an integer retorno is the answer, and otherwise
// the library was not called.
KeyedOperation::State keyedStateOf(const json::object& line) {
  if (line.contains("estado")) return KeyedOperation::Unknown{};
  if (const json::value* resultado = line.if_contains("resultado"); resultado && resultado->is_string())
    return KeyedOperation::Answered{std::string(resultado->get_string())};
  if (const json::value* retorno = line.if_contains("retorno"); retorno && retorno->is_int64())
    return KeyedOperation::Answered{static_cast<std::int32_t>(retorno->get_int64())};
  return KeyedOperation::NotCalled{};
}

KeyedOperation::State keyedStateOf(const Ending& ending, bool runningHere) {
  using State = KeyedOperation::State;
  return std::visit(
      Overloaded{[runningHere](const NotEnded&) -> State {
                   if (runningHere) return KeyedOperation::Running{};
                   return KeyedOperation::Interrupted{};
                 },
                 [](const EndedWithResult& ended) -> State { return KeyedOperation::Answered{ended.resultado}; },
                 [](const EndedWithReturn& ended) -> State { return KeyedOperation::Answered{ended.retorno}; },
                 [](const EndedWithError&) -> State { return KeyedOperation::NotCalled{}; },
                 [](const EndedUnknown&) -> State { return KeyedOperation::Unknown{}; },
                 [](const EndedOtherwise& ended) -> State { return keyedStateOf(*ended.line); }},
      ending);
}

}  // namespace

Journal::Journal(Clock clock, std::uint64_t rollOverBytes, UtcClock utcClock)
    : clock_(std::move(clock)), rollOverBytes_(rollOverBytes), utcClock_(std::move(utcClock)) {}

void Journal::useClocks(Clock clock, UtcClock utcClock) {
  std::lock_guard<std::mutex> hold(lock_);
  clock_ = std::move(clock);
  utcClock_ = std::move(utcClock);
}

std::int64_t Journal::millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Journal::useStore(std::unique_ptr<JournalStore> store) {
  {
    const std::shared_ptr<JournalStore> opened = std::move(store);
    std::unique_lock<std::mutex> hold(lock_);
    JournalFileText older;
    JournalFileText current;
    readFiles(*opened, hold, older, current);
    // As a new process would: what the files hold is all there is.
    store_ = opened;
    running_.clear();
    keptEnds_.clear();
    startLinesOwed_ = false;
    lastId_ = 0;
    unread_.reset();
    indexFiles(older, current);
    // What this copy read is all it knows: another process's lines after it would hold ids unknown here.
    if (current.state != JournalFileText::State::unreadable) store_->expectCurrentSize(current.text.size());
    // A file that exists but cannot be read still holds operations and their ids: ids go on from
    // the clock, far above any count of operations, so that none is used twice.
    for (const auto& [name, file] :
         {std::pair{"operaciones.jsonl", &current}, std::pair{"operaciones.1.jsonl", &older}}) {
      if (file->state != JournalFileText::State::unreadable) continue;
      lastId_ = std::max(lastId_, utcClock_());
      if (!unread_)
        unread_ = Unread{{name, file->error}, std::string(name) + " cannot be read: " + file->error, index_.nextOrder()};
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

// Reads both files without the lock (called and returning with it held), again until no line was
// written meanwhile: a line written after its file was read would be missing from the index, and a
// rollover between the two reads would show one file twice.
void Journal::readFiles(JournalStore& store, std::unique_lock<std::mutex>& hold, JournalFileText& older,
                        JournalFileText& current) {
  for (;;) {
    const std::uint64_t changes = fileChanges_;
    hold.unlock();
    older = store.readOlder();
    current = store.readCurrent();
    hold.lock();
    if (fileChanges_ == changes) return;
  }
}

// With the lock held: both files' lines into the index, the older file first.
void Journal::indexFiles(const JournalFileText& older, const JournalFileText& current) {
  index_ = OperationIndex();
  logPassedOver("operaciones.1.jsonl", indexLines(older.text, index_, lastId_));
  index_.rolledOver();
  logPassedOver("operaciones.jsonl", indexLines(current.text, index_, lastId_));
}

// The lock, taken for a lookup. While a file that could not be read at opening is missing from the
// index, both are read again first: once both can be read, the index is made from them again (they
// hold the lines written since as well).
std::unique_lock<std::mutex> Journal::lockCompletingIndex() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!unread_) return hold;
  const std::shared_ptr<JournalStore> store = store_;
  JournalFileText older;
  JournalFileText current;
  readFiles(*store, hold, older, current);
  // Another store may have come meanwhile, or another lookup may have completed the index.
  if (store != store_ || !unread_ || older.state == JournalFileText::State::unreadable ||
      current.state == JournalFileText::State::unreadable)
    return hold;
  indexFiles(older, current);
  store->expectCurrentSize(current.text.size());
  unread_.reset();
  logging::logger().stamped("operaciones.jsonl can be read again: lookups see all of it");
  return hold;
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
  const std::string text = json::serialize(line);
  std::string error;
  if (!writeTrying(hold, text, error)) {
    logging::logger().stamped("operaciones.jsonl: %s not started, its start line cannot be written: %s", operacion,
                              error);
    hold.unlock();
    reportWriteState();
    return {std::nullopt, error};
  }
  line[kWrittenAgainMember] = true;
  running_.emplace(id, RunningOperation{std::string(operacion), json::serialize(line)});
  if (store_) index_.started(id, startedBy(std::move(line)));
  hold.unlock();
  reportWriteState();
  reportChange();
  return {id, {}};
}

void Journal::end(OperationId id, const OperationResult& result) {
  json::object line = endLine(id, clock_());
  if (const auto* text = std::get_if<std::string>(&result))
    line["resultado"] = *text;
  else
    line["retorno"] = std::get<std::int32_t>(result);
  writeEnd(id, std::move(line));
}

void Journal::fail(OperationId id, std::string_view error) {
  json::object line = endLine(id, clock_());
  line["error"] = error;
  writeEnd(id, std::move(line));
}

void Journal::unknown(OperationId id, std::string_view reason) {
  json::object line = endLine(id, clock_());
  line["estado"] = "desconocido";
  line["error"] = reason;
  writeEnd(id, std::move(line));
  if (!unknownOutcomeListener_) return;
  std::optional<OperationSummary> summary;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (const OperationIndex::Entry* entry = index_.find(id)) summary = summaryOf(*entry, false);
  }
  if (summary) unknownOutcomeListener_(*summary);
}

void Journal::writeEnd(OperationId id, json::object line) {
  const std::string text = json::serialize(line);
  Ending ending = endingOf(std::move(line));
  {
    std::unique_lock<std::mutex> hold(lock_);
    std::string error;
    if (!writeTrying(hold, text, error)) keepEnd(id, text, error);
    if (store_) index_.ended(id, std::move(ending));
    running_.erase(id);
  }
  reportWriteState();
  reportChange();
}

// With the lock held: an end line that could not be written, kept until it can be. Until then a
// restart would find the operation without an end ("interrumpida"): the log says which and why.
void Journal::keepEnd(OperationId id, std::string endLine, std::string_view error) {
  const auto found = running_.find(id);
  RunningOperation started = found != running_.end() ? found->second : RunningOperation{};
  logging::logger().stamped(
      "operaciones.jsonl: the end of operation %d (%s) cannot be written yet, kept in memory and written as soon as "
      "the file can be (a restart before that finds it interrumpida): %s",
      id, started.operacion, error);
  keptEnds_[id] = KeptEnd{std::move(started), std::move(endLine)};
  endKept_.notify_all();
}

std::string Journal::keptEndLines() const {
  std::string lines;
  for (const auto& [id, kept] : keptEnds_) lines.append(kept.endLine).push_back('\n');
  return lines;
}

bool Journal::writeKeptEnds() {
  bool allWritten = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::string error;
    if (!keptEnds_.empty()) write("", Durability::flushed, error);
    allWritten = keptEnds_.empty();
  }
  reportWriteState();
  return allWritten;
}

void Journal::keepWritingKeptEnds() {
  for (;;) {
    std::shared_ptr<JournalStore> store;
    {
      std::unique_lock<std::mutex> hold(lock_);
      endKept_.wait(hold, [this] { return !keptEnds_.empty() && store_; });
      store = store_;
    }
    if (!writeKeptEnds()) store->waitBeforeNextTry(kKeptEndRetryPause);
  }
}

std::vector<UnwrittenEnd> Journal::unwrittenEnds() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<UnwrittenEnd> ends;
  for (const auto& [id, kept] : keptEnds_) ends.push_back({id, kept.started.operacion, kept.endLine});
  return ends;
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
  reportChange();
}

// With the lock held: one line (an empty one ends a torn line) into the current file, rolling over
// first when the line would take it past its size, and before it the end lines kept in memory and,
// after a rollover, the running operations' start lines. Kept end lines go to the disk before any
// later line. Without a store there is nothing to write.
bool Journal::write(std::string_view line, Durability durability, std::string& error) {
  if (!store_) return true;
  ++fileChanges_;
  std::string bytes = mayEndTorn_ ? "\n" : "";
  bytes += keptEndLines();
  if (!line.empty()) bytes.append(line).push_back('\n');
  const std::uint64_t size = store_->currentSize();
  if (size > 0 && size + bytes.size() > rollOverBytes_) rollOver();
  if (startLinesOwed_) bytes.insert(mayEndTorn_ ? 1 : 0, startLinesAgain());
  const bool durably = durability == Durability::flushed || !keptEnds_.empty();
  const failure::Result<void> appended = durably ? store_->appendDurably(bytes) : store_->append(bytes);
  const bool written = static_cast<bool>(appended);
  if (!written) error = appended.failure().text;
  mayEndTorn_ = !written;
  startLinesOwed_ = startLinesOwed_ && !written;
  if (written && !keptEnds_.empty()) {
    for (const auto& [id, kept] : keptEnds_)
      logging::logger().stamped("operaciones.jsonl: the end of operation %d written", id);
    keptEnds_.clear();
  }
  if (!written) lastWriteFailure_ = JournalWriteFailure{error, isoLocalTime(clock_())};
  if (written != writeFailure_.has_value()) return written;
  writeFailure_ = written ? std::nullopt : std::optional(error);
  if (written)
    logging::logger().stamped("operaciones.jsonl written again");
  else
    logging::logger().stamped("operaciones.jsonl cannot be written: %s", error);
  return written;
}

// With the lock held, released during the pauses: the line, tried again after each of the pauses.
bool Journal::writeTrying(std::unique_lock<std::mutex>& hold, std::string_view line, std::string& error) {
  for (auto pause = kLineRetryPauses.begin(); !write(line, Durability::flushed, error); ++pause) {
    if (pause == kLineRetryPauses.end()) return false;
    const std::shared_ptr<JournalStore> store = store_;
    hold.unlock();
    reportWriteState();
    store->waitBeforeNextTry(*pause);
    hold.lock();
  }
  return true;
}

// With the lock held: the current file becomes the older one. A running operation's start line
// stays in the older file only until the next rollover drops it: it is owed to the new file, and
// the index keeps the operation meanwhile.
void Journal::rollOver() {
  if (const failure::Result<void> rolled = store_->rollOver(); !rolled) {
    logging::logger().stamped("operaciones.jsonl: cannot roll over: %s", rolled.failure().text);
    return;
  }
  std::vector<OperationId> kept;
  for (const auto& [id, operation] : running_) kept.push_back(id);
  for (const auto& [id, ended] : keptEnds_) kept.push_back(id);
  index_.rolledOver(kept);
  startLinesOwed_ = !kept.empty();
}

// The start lines of the running operations and of those whose end line is kept in memory.
std::string Journal::startLinesAgain() const {
  std::string lines;
  for (const auto& [id, operation] : running_) lines.append(operation.startLineAgain).push_back('\n');
  for (const auto& [id, ended] : keptEnds_) lines.append(ended.started.startLineAgain).push_back('\n');
  return lines;
}

std::optional<std::string> Journal::lookup(std::optional<std::string_view> numero) {
  return numero ? lookupWith(kNumeroKey, *numero) : lookupWith(std::nullopt, {});
}

std::optional<std::string> Journal::lookupByClave(std::string_view clave) { return lookupWith(kClaveKey, clave); }

std::optional<KeyInJournal> Journal::keyed(std::string_view clave) {
  const std::unique_lock<std::mutex> hold = lockCompletingIndex();
  if (!store_) return std::nullopt;
  const OperationIndex::Entry* found = index_.latestWith(kClaveKey, clave);
  // Served as new, a key sent again could charge the customer twice.
  if (unread_ && (found == nullptr || found->second.order < unread_->firstOrderSince)) return UnreadableJournal{};
  if (found == nullptr) return std::nullopt;
  const auto& [id, operation] = *found;
  return KeyedOperation{id, operation.huella, operation.secretName,
                        keyedStateOf(operation.ending, running_.count(id) > 0)};
}

std::optional<std::string> Journal::lookupWith(std::optional<std::size_t> key, std::string_view value) {
  const std::unique_lock<std::mutex> hold = lockCompletingIndex();
  if (!store_) return std::nullopt;
  const OperationIndex::Entry* found = key ? index_.latestWith(*key, value) : index_.latest();
  // The file that cannot be read may hold a later one, or the one asked for.
  if (unread_ && (found == nullptr || found->second.order < unread_->firstOrderSince)) {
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
  const auto& [id, operation] = *running_.rbegin();
  return std::pair{id, operation.operacion};
}

std::vector<OperationSummary> Journal::recent(std::size_t count) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<OperationSummary> summaries;
  for (const OperationIndex::Entry* entry : index_.newest(count))
    summaries.push_back(summaryOf(*entry, running_.count(entry->first) > 0));
  return summaries;
}

std::optional<OperationSummary> Journal::running() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_.empty()) return std::nullopt;
  const OperationIndex::Entry* entry = index_.find(running_.rbegin()->first);
  if (entry != nullptr) return summaryOf(*entry, true);
  // Without a store nothing is indexed: the operation is still under way.
  OperationSummary summary;
  summary.id = running_.rbegin()->first;
  summary.operacion = running_.rbegin()->second.operacion;
  summary.estado = "en curso";
  return summary;
}

std::optional<UnreadJournalFile> Journal::unreadFile() {
  const std::unique_lock<std::mutex> hold = lockCompletingIndex();
  if (!unread_) return std::nullopt;
  return unread_->file;
}

bool Journal::failingNow() const {
  std::lock_guard<std::mutex> hold(lock_);
  return writeFailure_.has_value();
}

bool Journal::holdsCurrentFile() const {
  std::lock_guard<std::mutex> hold(lock_);
  return store_ && store_->holdsCurrent();
}

std::optional<JournalWriteFailure> Journal::lastWriteFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastWriteFailure_;
}

void Journal::setWriteStateListener(WriteStateListener listener) {
  {
    std::lock_guard<std::mutex> hold(listenerLock_);
    listener_ = std::move(listener);
    reportedFailing_ = false;
    reportedEndsWaiting_ = 0;
  }
  reportWriteState();
}

void Journal::setUnknownOutcomeListener(UnknownOutcomeListener listener) {
  unknownOutcomeListener_ = std::move(listener);
}

// Without the lock: tells the listener the state now, when it differs from the one last told. The
// listener's own lock keeps the reports in order.
void Journal::reportWriteState() {
  std::lock_guard<std::mutex> reporting(listenerLock_);
  JournalWriteState state;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state = {writeFailure_, keptEnds_.size()};
  }
  if (state.failure.has_value() == reportedFailing_ && state.endsWaiting == reportedEndsWaiting_) return;
  reportedFailing_ = state.failure.has_value();
  reportedEndsWaiting_ = state.endsWaiting;
  if (listener_) listener_(state);
  if (changeListener_) changeListener_();
}

void Journal::setChangeListener(ChangeListener listener) {
  std::lock_guard<std::mutex> hold(listenerLock_);
  changeListener_ = std::move(listener);
}

void Journal::reportChange() {
  std::lock_guard<std::mutex> reporting(listenerLock_);
  if (changeListener_) changeListener_();
}

}  // namespace outcomes
