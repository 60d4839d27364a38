#include "world.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange/exchange.hpp"
#include "exchange/header_names.hpp"
#include "fake_library.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/line_time.hpp"
#include "outcomes/resend_guard.hpp"
#include "terminal/library.hpp"

namespace sim {
namespace {

namespace json = boost::json;

// What a write of a generation that has ended meets.
const failure::Failure kEndedProgram{0, "the program has ended"};

// The journal's files as one process generation sees them: its writes stop when it ends.
class GenerationStore final : public outcomes::JournalStore {
 public:
  GenerationStore(World& world, int generation) : world_(world), generation_(generation) {}
  failure::Result<void> appendDurably(std::string_view bytes) override { return world_.append(generation_, bytes); }
  failure::Result<void> append(std::string_view bytes) override { return world_.append(generation_, bytes); }
  std::uint64_t currentSize() override { return world_.currentSize(); }
  failure::Result<void> rollOver() override {
    if (world_.rollOver(generation_)) return {};
    return kEndedProgram;
  }
  outcomes::JournalFileText readOlder() override { return world_.read(generation_, true); }
  outcomes::JournalFileText readCurrent() override { return world_.read(generation_, false); }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { world_.scheduler().sleepFor(pause.count()); }

 private:
  World& world_;
  int generation_;
};

constexpr Millis kMinute = 60'000;
constexpr Millis kHour = 60 * kMinute;

// When each schedule begins by the computer's clock, and the local time's offset from UTC there.
constexpr std::int64_t kWallClockAtStart =
    std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours{8}).time_since_epoch())
        .count();
constexpr int kUtcOffsetMinutes = 60;

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// As the server keeps a header: by name in any letter case.
bool sameHeaderName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerCase(x) == lowerCase(y); });
}

// A length of time as a person reads it: seconds, or hours past one.
std::string lengthOf(Millis duration) {
  if (std::llabs(duration) < kHour) return std::to_string(duration / 1000) + " s";
  char hours[32];
  std::snprintf(hours, sizeof hours, "%.1f h", static_cast<double>(duration) / static_cast<double>(kHour));
  return hours;
}

std::string keyOf(const RequestIdentity& request) { return request.key ? "key " + *request.key : "no key"; }

// A request whose body arrives in a few pieces, each after a step; a client that gave up ends it.
class ConnectionRequest final : public exchange::Request {
 public:
  ConnectionRequest(Scheduler& scheduler, Connection& connection)
      : scheduler_(scheduler), connection_(connection), unread_(connection.body) {}
  std::string_view method() const override { return connection_.route == "Operacion" ? "GET" : "POST"; }
  std::string_view path() const override { return connection_.route; }
  std::string_view rawQuery() const override { return connection_.query; }
  std::string_view remoteAddress() const override { return "127.0.0.1:50000"; }
  std::optional<std::string_view> header(std::string_view name) const override {
    for (const auto& [kept, value] : connection_.headers)
      if (sameHeaderName(kept, name)) return std::string_view(value);
    return std::nullopt;
  }
  exchange::BodyRead readBody(char* data, std::size_t capacity) override {
    scheduler_.step();
    if (connection_.clientGone) return {exchange::BodyRead::State::failed, 0};
    if (unread_.empty()) return {exchange::BodyRead::State::end, 0};
    const std::size_t size = std::min({capacity, unread_.size(), static_cast<std::size_t>(scheduler_.between(1, 40))});
    std::memcpy(data, unread_.data(), size);
    unread_.remove_prefix(size);
    return {exchange::BodyRead::State::data, size};
  }
  bool bodyCutShort() override { return connection_.clientGone && !unread_.empty(); }

 private:
  Scheduler& scheduler_;
  Connection& connection_;
  std::string_view unread_;
};

// Keeps the answer; delivering it takes a step, in which the client may give up or the connection
// may break (the client then sees it closed without an answer before the server learns it).
class ConnectionWriter final : public exchange::ResponseWriter {
 public:
  ConnectionWriter(World& world, Connection& connection) : world_(world), connection_(connection) {}
  void setHeader(std::string_view name, std::string_view value) override {
    if (status_ == 0 && name == "Idempotency-Replayed") replayed_ = value == "true";
  }
  void writeHeader(int code) override {
    if (status_ == 0) status_ = code;
  }
  void write(std::string_view bytes) override {
    writeHeader(200);
    body_ += bytes;
  }
  bool deliver() override {
    if (delivered_) return true;
    if (!connection_.clientGone && world_.chance(world_.rates().dropAtAnswer)) {
      connection_.dropped = true;
      ++world_.counts().drops;
    }
    world_.scheduler().sleepFor(world_.scheduler().between(0, 20));
    if (connection_.clientGone || connection_.dropped) return false;
    world_.answerReaches(connection_, Answer{status_, body_, replayed_});
    delivered_ = true;
    return true;
  }
  // What a handler that did not deliver leaves to go out when it returns.
  void finish() {
    if (!delivered_ && status_ != 0 && !connection_.clientGone && !connection_.dropped)
      world_.answerReaches(connection_, Answer{status_, body_, replayed_});
  }

 private:
  World& world_;
  Connection& connection_;
  int status_ = 0;
  std::string body_;
  bool replayed_ = false;
  bool delivered_ = false;
};

// The lookup's answer as the program gives it, outside any schedule (every actor waits meanwhile).
class PlainWriter final : public exchange::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int code) override {
    if (answer.status == 0) answer.status = code;
  }
  void write(std::string_view bytes) override {
    writeHeader(200);
    answer.body += bytes;
  }
  bool deliver() override { return true; }
  Answer answer{0, {}, false};
};

class PlainRequest final : public exchange::Request {
 public:
  explicit PlainRequest(std::string query) : query_(std::move(query)) {}
  std::string_view method() const override { return "GET"; }
  std::string_view path() const override { return "/ZELKA/Operacion"; }
  std::string_view rawQuery() const override { return query_; }
  std::string_view remoteAddress() const override { return "127.0.0.1:50001"; }
  std::optional<std::string_view> header(std::string_view) const override { return std::nullopt; }
  exchange::BodyRead readBody(char*, std::size_t) override { return {exchange::BodyRead::State::end, 0}; }
  bool bodyCutShort() override { return false; }

 private:
  std::string query_;
};

Answer lookUp(const operations::Handlers& handlers, const std::string& numero) {
  PlainWriter writer;
  PlainRequest request("numero=" + numero);
  handlers.zelkaOperacion(writer, request);
  return writer.answer;
}

std::string asciiOf(std::string_view text) {
  std::string ascii;
  for (char c : text)
    if (c != '\0') ascii += c;
  return ascii;
}

std::string attribute(const std::string& text, const std::string& name) {
  const std::string opening = name + "=\"";
  const std::size_t at = text.find(opening);
  if (at == std::string::npos) return {};
  const std::size_t from = at + opening.size();
  return text.substr(from, text.find('"', from) - from);
}

std::vector<std::uint16_t> utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// One secret for every generation: the file that keeps it is never lost here.
outcomes::FingerprintSecret::Bytes fingerprintSecretBytes() {
  outcomes::FingerprintSecret::Bytes bytes;
  bytes.fill(0x5A);
  return bytes;
}

}  // namespace

void FaultCounts::add(const FaultCounts& o) {
  processEnds += o.processEnds;
  paidAgainAfterRestart += o.paidAgainAfterRestart;
  tornWrites += o.tornWrites;
  failedWrites += o.failedWrites;
  unreadableStarts += o.unreadableStarts;
  drops += o.drops;
  strayCancels += o.strayCancels;
  cashierCancels += o.cashierCancels;
  lostAnswers += o.lostAnswers;
  resends += o.resends;
  lookups += o.lookups;
  keyedIntents += o.keyedIntents;
  replays += o.replays;
  keyRunning += o.keyRunning;
  keyCheckTerminal += o.keyCheckTerminal;
  keyUnreadable += o.keyUnreadable;
  newKeys += o.newKeys;
  clockForward += o.clockForward;
  clockBack += o.clockBack;
  lateCancels += o.lateCancels;
  keyLookups += o.keyLookups;
  newKeysAfterLookup += o.newKeysAfterLookup;
}

std::string describe(const RequestIdentity& request) {
  return request.route + " " + request.body + (request.key ? " with key " + *request.key : " without a key");
}

RequestIdentity Connection::identity() const {
  RequestIdentity request{route, body, std::nullopt};
  for (const auto& [name, value] : headers)
    if (sameHeaderName(name, exchange::kIdempotencyKeyHeader)) request.key = value;
  return request;
}

std::optional<ToldResult> readResult(std::string_view text) {
  const std::string ascii = asciiOf(text);
  const std::string call = attribute(ascii, "llamada");
  if (call.empty()) return std::nullopt;
  return ToldResult{std::stoi(call), attribute(ascii, "numero"), attribute(ascii, "estado")};
}

World::World(Scheduler& scheduler, FaultRates rates)
    : scheduler_(scheduler), rates_(rates), gate_(journal_, outcomes::FingerprintSecret(fingerprintSecretBytes())) {
  installLibrary();
  using Clock = outcomes::ResendGuard::Clock;
  gate_.resendGuard.useTime(
      [this] { return Clock::time_point(std::chrono::milliseconds(scheduler_.now())); },
      [this](std::unique_lock<std::mutex>& hold, std::condition_variable&, Clock::time_point) {
        hold.unlock();
        scheduler_.step();
        hold.lock();
      });
  journal_.useClocks([this] { return localWallClock(); }, [this] { return wallClock(); });
}

World::~World() {
  fake::Library& library = fake::library("dllZelkaLatente.dll");
  std::lock_guard hold(fake::lock());
  library.bodies.clear();
}

void World::installLibrary() {
  fake::Library& library = fake::library("dllZelkaLatente.dll");
  std::lock_guard hold(fake::lock());
  library.bodies["fnDllOperPinPad"] = [this](std::span<const terminal::Word> arguments) {
    return takePayment(reinterpret_cast<const char*>(arguments[1]), reinterpret_cast<std::uint16_t*>(arguments[3]),
                       static_cast<std::int32_t>(arguments[4]));
  };
  library.bodies["fnDllCancelaOperPinPad"] = [this](std::span<const terminal::Word>) { return cancelPayment(); };
}

std::int32_t World::takePayment(const char* numero, std::uint16_t* result, std::int32_t capacity) {
  const int call = static_cast<int>(calls_.size());
  calls_.push_back(LibraryCall{.numero = numero,
                               .request = served_.at(scheduler_.runningActor()),
                               .generation = generation_,
                               .startedAt = scheduler_.now(),
                               .wallClockAtStart = wallClock()});
  note("library takes payment call " + std::to_string(call) + " for " + numero + ", " + keyOf(calls_[call].request));
  checkOnePaymentPerIntent(numero, call);
  callsByNumero_[numero].push_back(call);
  atPinPad_ = call;
  try {
    scheduler_.waitUntil(scheduler_.now() + scheduler_.between(2000, 90000),
                         [this, call] { return calls_[call].cancelRequested; });
  } catch (const ProcessEnded&) {
    calls_[call].atPinPad = false;
    calls_[call].outcome = "?";
    atPinPad_ = -1;
    throw;
  }
  LibraryCall& taken = calls_[call];
  taken.outcome = taken.cancelRequested ? "CANCELADA" : chance(0.8) ? "APROBADA" : "DENEGADA";
  taken.atPinPad = false;
  atPinPad_ = -1;
  note("library ends call " + std::to_string(call) + ": " + taken.outcome);
  const std::vector<std::uint16_t> xml = utf16("<resultado numero=\"" + taken.numero + "\" llamada=\"" +
                                               std::to_string(call) + "\" estado=\"" + taken.outcome + "\"/>");
  std::copy_n(xml.begin(), std::min<std::size_t>(xml.size(), static_cast<std::size_t>(capacity) - 1), result);
  return 0;
}

// (a), whatever the computer's clock did meanwhile.
void World::checkOnePaymentPerIntent(const std::string& numero, int call) {
  const LibraryCall& second = calls_[call];
  for (int before : callsByNumero_[numero]) {
    const LibraryCall& earlier = calls_[before];
    if ((earlier.outcome != "APROBADA" && earlier.outcome != "?") || told_[numero].contains(before)) continue;
    // A request sent again after the program ended forgets what the ended program kept in memory,
    // unless it carried a key: the journal keeps those.
    if (earlier.generation != generation_ && !keyedNumeros_.contains(numero)) {
      ++counts_.paidAgainAfterRestart;
      note("a second payment for " + numero + " after the program ended during or after call " +
           std::to_string(before));
      continue;
    }
    violation('a', "a second payment for " + numero + " (call " + std::to_string(call) + ", " + keyOf(second.request) +
                       ") while the till was never told of call " + std::to_string(before) + " (" + earlier.outcome +
                       ", " + keyOf(earlier.request) +
                       (earlier.generation != generation_ ? ", an earlier process" : "") + "), which started " +
                       lengthOf(second.startedAt - earlier.startedAt) + " before, " +
                       lengthOf(second.wallClockAtStart - earlier.wallClockAtStart) + " before by the computer's clock");
  }
}

std::int32_t World::cancelPayment() {
  if (atPinPad_ < 0) return 1;
  const int call = atPinPad_;
  calls_[call].cancelRequested = true;
  note("cancel reaches call " + std::to_string(call));
  if (!chance(rates_.lateCancelReturn)) return 0;
  // The library lets the payment return first, and this call only some moments later.
  cancelInLibrary_ = true;
  struct Returned {
    bool& inLibrary;
    ~Returned() { inLibrary = false; }
  } returned{cancelInLibrary_};
  while (calls_[call].atPinPad)
    scheduler_.waitUntil(scheduler_.now() + 1000, [this, call] { return !calls_[call].atPinPad; });
  scheduler_.sleepFor(scheduler_.between(1, 500));
  calls_[call].cancelReturnedLate = true;
  ++counts_.lateCancels;
  note("the cancel of call " + std::to_string(call) + " returns, after the call did");
  return 0;
}

// The library's cancel thread takes one Cancelar at a time, so another one waits for the one there
// to return; it waits here, before its handler, as the scheduler cannot see a wait on that thread.
void World::waitForCancelToReturn() {
  while (cancelInLibrary_) scheduler_.waitUntil(scheduler_.now() + 1000, [this] { return !cancelInLibrary_; });
}

std::int64_t World::wallClock() const { return kWallClockAtStart + scheduler_.now() + wallClockSet_; }

platform::LocalTime World::localWallClock() const {
  return outcomes::localTimeOf(wallClock(), kUtcOffsetMinutes);
}

// Someone, or a time service, sets the computer's clock: a clock that ran slow catches up by
// hours or days, one that ran fast goes back by minutes. The scheduler's time runs on.
void World::setWallClock() {
  Millis by = 0;
  if (chance(0.3)) {
    ++counts_.clockBack;
    by = -scheduler_.between(1, 59) * kMinute;
  } else {
    ++counts_.clockForward;
    by = (chance(0.5) ? scheduler_.between(1, 23) * kHour : scheduler_.between(1, 4) * 24 * kHour) +
         scheduler_.between(0, 59) * kMinute;
  }
  wallClockSet_ += by;
  note("the computer's clock is set " + std::string(by > 0 ? "forward" : "back") + " by " + lengthOf(std::llabs(by)) +
       ", to " + outcomes::isoLocalTime(localWallClock()));
}

void World::startProgram() { restart(); }

void World::restartAtTheEnd() {
  endProgram("ends at the end of the schedule");
  restart();
}

void World::betweenTurns() {
  if (up_ && chance(rates_.processEndPerTurn)) {
    ++counts_.processEnds;
    endProgram("ends (Salir or a crash)");
  }
  if (!up_ && !scheduler_.anyRunning(generation_) && scheduler_.now() >= restartAt_) restart();
  if (troubleUntil_ < scheduler_.now() && chance(rates_.diskTroublePerTurn)) {
    troubleUntil_ = scheduler_.now() + scheduler_.between(100, 3000);
    note("the journal cannot be written until " + std::to_string(troubleUntil_));
  }
  if (chance(rates_.clockJumpPerTurn)) setWallClock();
  if (up_ && chance(rates_.strayCancel)) {
    ++counts_.strayCancels;
    send("Cancelar", "");
    note("another program sends Cancelar");
  }
}

void World::endProgram(const char* how) {
  up_ = false;
  scheduler_.endGeneration(generation_);
  restartAt_ = scheduler_.now() + scheduler_.between(500, 20000);
  note(std::string("the program ") + how);
}

void World::restart() {
  ++generation_;
  up_ = true;
  if (generation_ > 0 && chance(rates_.unreadableAtStart)) {
    unreadableGeneration_ = generation_;
    ++counts_.unreadableStarts;
  }
  note("the program starts (process " + std::to_string(generation_) + ")" +
       (unreadableGeneration_ == generation_ ? ", its journal unreadable" : ""));
  gate_.opEnCurso = false;
  gate_.resendGuard.forgetAll();
  starting_ = true;
  journal_.useStore(std::make_unique<GenerationStore>(*this, generation_));
  starting_ = false;
  if (generation_ > 0) checkJournal();
}

failure::Result<void> World::append(int generation, std::string_view bytes) {
  if (generation != generation_ || !up_) return kEndedProgram;
  if (scheduler_.now() <= troubleUntil_) {
    ++counts_.failedWrites;
    return failure::Failure{0, "the disk is busy"};
  }
  scheduler_.advance(scheduler_.between(0, 2));
  // A write cut short ends the program in the middle of an actor's step; the program's own start
  // (between turns) is not one.
  if (!starting_ && chance(rates_.tornWrite)) {
    ++counts_.tornWrites;
    ++counts_.processEnds;
    current_.append(bytes.substr(0, static_cast<std::size_t>(scheduler_.between(1, static_cast<Millis>(bytes.size()) - 1))));
    endProgram("ends in the middle of a journal write");
    throw ProcessEnded{};
  }
  current_.append(bytes);
  return {};
}

bool World::rollOver(int generation) {
  if (generation != generation_ || !up_) return false;
  older_ = std::move(current_);
  current_.clear();
  return true;
}

outcomes::JournalFileText World::read(int generation, bool older) const {
  using State = outcomes::JournalFileText::State;
  if (generation == unreadableGeneration_) return {State::unreadable, {}, "held by another program"};
  const std::string& text = older ? older_ : current_;
  if (text.empty()) return {};
  return {State::read, text, {}};
}

std::shared_ptr<Connection> World::send(std::string route, std::string body, std::string query, Headers headers) {
  auto connection = std::make_shared<Connection>();
  connection->route = std::move(route);
  connection->body = std::move(body);
  connection->query = std::move(query);
  connection->headers = std::move(headers);
  if (!up_) {
    connection->refused = true;
    connection->finished = true;
    return connection;
  }
  scheduler_.spawn(connection->route + " connection", generation_, [this, connection] { serve(*connection); });
  return connection;
}

void World::serve(Connection& connection) {
  struct Finished {
    Connection& connection;
    ~Finished() { connection.finished = true; }
  } finished{connection};
  served_[scheduler_.runningActor()] = connection.identity();
  scheduler_.step();
  if (connection.route == "Cancelar") waitForCancelToReturn();
  ConnectionRequest request(scheduler_, connection);
  ConnectionWriter writer(*this, connection);
  try {
    if (connection.route == "Pago")
      handlers_.zelkaPago(writer, request);
    else if (connection.route == "Cancelar")
      handlers_.zelkaCancelar(writer, request);
    else
      handlers_.zelkaOperacion(writer, request);
  } catch (const std::exception& failure) {
    note(std::string("the handler failed: ") + failure.what());
    return;
  }
  writer.finish();
}

bool World::await(Connection& connection, Millis timeout) {
  scheduler_.waitUntil(scheduler_.now() + timeout,
                       [&connection] { return connection.finished || connection.dropped; });
  if (connection.finished || connection.dropped) return true;
  connection.clientGone = true;
  return false;
}

void World::answerReaches(Connection& connection, Answer answer) {
  checkAnswerIsFor(connection, answer);
  connection.answer = std::move(answer);
}

// (c): an answer that tells a library call goes only to the request that call was made for. A
// lookup tells of other requests by design: its tills check that it tells of what they asked.
void World::checkAnswerIsFor(const Connection& connection, const Answer& answer) {
  if (connection.route == "Operacion") return;
  const std::optional<ToldResult> result = readResult(answer.body);
  if (!result) return;
  const RequestIdentity asked = connection.identity();
  const LibraryCall& made = calls_.at(static_cast<std::size_t>(result->call));
  if (made.request == asked) return;
  violation('c', describe(asked) + " got the answer of call " + std::to_string(result->call) + " (" + made.outcome +
                     (answer.replayed ? ", marked as replayed" : "") + "), made for " + describe(made.request));
}

void World::told(const std::string& numero, int call) { told_[numero].insert(call); }

void World::toldEverything(const std::string& numero) {
  // A payment that never reached the library has no calls, and gets no empty entry here.
  const auto calls = callsByNumero_.find(numero);
  if (calls == callsByNumero_.end()) return;
  for (int call : calls->second) told_[numero].insert(call);
}

void World::violation(char invariant, const std::string& what) {
  violations_.push_back(std::string("(") + invariant + ") at " + std::to_string(scheduler_.now()) + " ms: " + what);
  note("VIOLATION: " + what);
}

void World::note(const std::string& what) {
  history_.push_back(std::to_string(scheduler_.now()) + " ms  " + what);
}

void World::checkJournal() {
  checkLookupFindsEveryPayment();
  checkIdsNeverRepeat();
}

// Every payment that reached the library is found by its invoice number after a restart, and what
// the lookup says of it does not contradict what happened.
void World::checkLookupFindsEveryPayment() {
  for (const auto& [numero, calls] : callsByNumero_) {
    const int last = calls.back();
    const Answer answer = lookUp(handlers_, numero);
    if (answer.status == 404) {
      violation('b', "after a restart the lookup says " + numero + " was never started, yet it reached the library (call " +
                         std::to_string(last) + ")");
      continue;
    }
    if (answer.status != 200) continue;
    const json::object found = json::parse(answer.body).as_object();
    const std::string estado(found.at("estado").as_string());
    if (estado == "en curso") violation('b', "after a restart the lookup says " + numero + " is still en curso");
    if (const json::value* resultado = found.if_contains("resultado")) {
      const auto result = readResult(std::string_view(resultado->as_string()));
      if (!result || result->call != last)
        violation('b', "after a restart the lookup of " + numero + " tells another call than " + std::to_string(last) +
                           ": " + answer.body);
    } else if (estado == "terminada") {
      violation('b', "after a restart the lookup says " + numero + " ended without a result: " + answer.body);
    }
  }
}

void World::checkIdsNeverRepeat() {
  std::set<std::int64_t> ids;
  for (const std::string* text : {&older_, &current_}) {
    for (std::size_t at = 0; at < text->size();) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      json::error_code ec;
      json::value line = json::parse(std::string_view(*text).substr(at, end - at), ec);
      if (!ec && line.is_object() && line.as_object().contains("operacion") && line.at("id").is_int64() &&
          !ids.insert(line.at("id").as_int64()).second)
        violation('d', "the journal holds two operations with id " + std::to_string(line.at("id").as_int64()));
      at = end + 1;
    }
  }
}

}  // namespace sim
