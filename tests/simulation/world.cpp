/*
 * Plays one schedule of the payment program's copies against a fake PIN pad library, simulated
 * connections and journal files held in memory, and records a violation wherever the outcome
 * breaks a checked rule. A request goes from send, which spawns a serving actor and a sending
 * actor, through the program's own connection code into handle, whose handler reaches takePayment
 * or cancelPayment; await then takes the answer out of the wire. The library bodies find the
 * request and the copy they act for in served_, by the running actor, so handle fills that entry
 * before it calls a handler. Faults are drawn by chance along this path and between turns, when
 * copies also end and restart. A restarted copy is asked through its own lookup what its journal
 * still knows.
 */
#include "world.hpp"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "options/options.hpp"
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
namespace beast = boost::beast;

// What a write of a generation that has ended meets.
const failure::Failure kEndedProgram{0, "the program has ended"};

// The journal's files as one process generation sees them: its writes stop when it ends.
class GenerationStore final : public outcomes::JournalStore {
 public:
  // The generation is fixed here, while the copy's own number moves on at each restart. The world
  // compares the two on every write and rollover, so a store left over from an ended process
  // cannot change its successor's files.
  GenerationStore(World& world, int copy, int generation) : world_(world), copy_(copy), generation_(generation) {}
  // Both kinds of append do the same here: a file is a string in the world, so whatever has been
  // appended outlives the process that wrote it.
  failure::Result<void> appendDurably(std::string_view bytes) override { return world_.append(copy_, generation_, bytes); }
  failure::Result<void> append(std::string_view bytes) override { return world_.append(copy_, generation_, bytes); }
  std::uint64_t currentSize() override { return world_.currentSize(copy_); }
  failure::Result<void> rollOver() override {
    if (world_.rollOver(copy_, generation_)) return {};
    return kEndedProgram;
  }
  outcomes::JournalFileText readOlder() override { return world_.read(copy_, generation_, true); }
  outcomes::JournalFileText readCurrent() override { return world_.read(copy_, generation_, false); }
  // The pause passes in the scheduler's time, so a spell of disk trouble can end while the journal
  // waits to try again.
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { world_.scheduler().sleepFor(pause.count()); }

 private:
  World& world_;
  int copy_;
  int generation_;
};

constexpr Millis kMinute = 60'000;
constexpr Millis kHour = 60 * kMinute;

// When each schedule begins by the computer's clock, and the local time's offset from UTC there.
constexpr std::int64_t kWallClockAtStart =
    std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours{8}).time_since_epoch())
        .count();
// The schedule begins at eight in the morning UTC, so the local clock shows nine then.
constexpr int kUtcOffsetMinutes = 60;

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// As the server keeps a header: by name in any letter case.
bool sameHeaderName(std::string_view a, std::string_view b) {
  // Two ranges of different length are never equal, so a name that is only the beginning of the
  // other does not match.
  return std::ranges::equal(a, b, [](char x, char y) { return lowerCase(x) == lowerCase(y); });
}

// A length of time as a person reads it: seconds, or hours past one.
std::string lengthOf(Millis duration) {
  // The length can be negative, as the computer's clock may have been set back between the two
  // moments, so the unit is chosen by its absolute value. 90000 ms reads "90 s", and 5400000 ms
  // reads "1.5 h".
  if (std::llabs(duration) < kHour) return std::to_string(duration / 1000) + " s";
  char hours[32];
  std::snprintf(hours, sizeof hours, "%.1f h", static_cast<double>(duration) / static_cast<double>(kHour));
  return hours;
}

std::string keyOf(const RequestIdentity& request) { return request.key ? "key " + *request.key : "no key"; }

// The lookup's answer as the program gives it, outside any schedule (every actor waits meanwhile).
class PlainWriter final : public exchange::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int code) override {
    // The first status stays; 0 means none was given yet. The 200 that write passes therefore
    // counts only when the handler wrote its body without a status before it.
    if (answer.status == 0) answer.status = code;
  }
  void write(std::string_view bytes) override {
    writeHeader(200);
    answer.body += bytes;
  }
  // The answer is complete in memory as soon as it is written, so its delivery cannot fail.
  bool deliver() override { return true; }
  Answer answer{0, {}, false};
};

class PlainRequest final : public exchange::Request {
 public:
  // The query must come percent-encoded already, as it is handed to the handler unchanged. The
  // request owns the string because rawQuery gives out a view of it.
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

Answer lookUp(const operations::Handlers& handlers, std::string query) {
  PlainWriter writer;
  PlainRequest request(std::move(query));
  handlers.zelkaOperacion(writer, request);
  return writer.answer;
}

// Dropping the zero bytes turns UTF-16 text of ASCII characters into plain ASCII, whichever byte
// order it has; text that is plain ASCII already passes unchanged. So readResult can take either
// form.
std::string asciiOf(std::string_view text) {
  std::string ascii;
  for (char c : text)
    if (c != '\0') ascii += c;
  return ascii;
}

// Gives what stands between the quotes: for numero="462d31" that is 462d31. A missing attribute
// and an empty one both give an empty string, and without a closing quote the rest of the text is
// taken.
std::string attribute(const std::string& text, const std::string& name) {
  const std::string opening = name + "=\"";
  const std::size_t at = text.find(opening);
  if (at == std::string::npos) return {};
  const std::size_t from = at + opening.size();
  return text.substr(from, text.find('"', from) - from);
}

// Each byte becomes one UTF-16 unit, which is right for ASCII only. takePayment therefore puts the
// invoice number through hexOf before it gets here.
std::vector<std::uint16_t> utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // The cast comes first because char may be signed: a byte of 0x80 or more would otherwise give
    // a negative index. The byte 0x46 becomes "46".
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// A chunked body in pieces of any size, and its closing chunk.
std::string chunkedBody(Scheduler& scheduler, std::string_view body) {
  std::string framed;
  while (!body.empty()) {
    // Each piece has at least one byte, so the loop ends, and at most what is left. The length
    // line is hexadecimal: a piece of 20 bytes is announced as 14. An empty body gives the closing
    // chunk alone.
    const auto size = static_cast<std::size_t>(scheduler.between(1, static_cast<Millis>(body.size())));
    char length[16];
    std::snprintf(length, sizeof length, "%zx\r\n", size);
    framed += length;
    framed.append(body.substr(0, size));
    framed += "\r\n";
    body.remove_prefix(size);
  }
  return framed + "0\r\n\r\n";
}

// The first whole answer in what the server wrote, taken out of it.
std::optional<Answer> takeAnswer(std::string& written) {
  beast::http::response_parser<beast::http::string_body> parser;
  // Without eager the parser stops after the header, and without the next call a long body would
  // meet the parser's default limit.
  parser.eager(true);
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done() && !ec && used < written.size())
    used += parser.put(boost::asio::buffer(written.data() + used, written.size() - used), ec);
  // With only part of an answer there, put reports that it needs more, the loop stops, and the
  // text is left as it was, so the caller can try again with a fresh parser once more bytes have
  // come.
  if (!parser.is_done()) return std::nullopt;
  // Only this answer's bytes go: the answer to a pipelined lookup may stand right behind it. The
  // parser has its own copy of the fields and the body, so the message is still valid after the
  // erase.
  written.erase(0, used);
  const auto& message = parser.get();
  const auto replayed = message.find("Idempotency-Replayed");
  return Answer{static_cast<int>(message.result_int()), message.body(),
                replayed != message.end() && replayed->value() == "true"};
}

// One secret for every generation: the file that keeps it is never lost here.
outcomes::FingerprintSecret::Bytes fingerprintSecretBytes() {
  outcomes::FingerprintSecret::Bytes bytes;
  bytes.fill(0x5A);
  return bytes;
}

}  // namespace

// Sums counter by counter. A counter added to the struct needs its line here too, or the totals
// leave out what the other counts hold for it.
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
  chunkedBodies += o.chunkedBodies;
  lineEnds += o.lineEnds;
  pipelined += o.pipelined;
  halfCloses += o.halfCloses;
  closesWhileSending += o.closesWhileSending;
  rollOvers += o.rollOvers;
}

// A query value as a till's program encodes it: every byte that is not a letter or a digit as %XX.
std::string percentEncoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A hyphen passes as it is too, so F-0-0 stays F-0-0. A space becomes %20, and the byte 0xF1
    // becomes %F1, whatever the text's encoding.
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '-') {
      encoded += c;
      continue;
    }
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 15];
  }
  return encoded;
}

std::string describe(const RequestIdentity& request) {
  return request.route + " " + request.body + (request.key ? " with key " + *request.key : " without a key");
}

// A request is known by its route, its body and its key; the query plays no part. If the key's
// header is there more than once, the last one counts, and without it the key stays unset, which
// is not the same as an empty key.
RequestIdentity Connection::identity() const {
  RequestIdentity request{route, body, std::nullopt};
  for (const auto& [name, value] : headers)
    if (sameHeaderName(name, exchange::kIdempotencyKeyHeader)) request.key = value;
  return request;
}

// A text without a call number tells of no library call and gives nothing, which callers take as
// nothing to check. The numero in the result is in hexadecimal, as takePayment wrote it, and a
// call that is not a number makes stoi throw.
std::optional<ToldResult> readResult(std::string_view text) {
  const std::string ascii = asciiOf(text);
  const std::string call = attribute(ascii, "llamada");
  if (call.empty()) return std::nullopt;
  return ToldResult{std::stoi(call), attribute(ascii, "numero"), attribute(ascii, "estado")};
}

// The file names are made from the member port, as servedPort has been moved from by then. Members
// are built in the order of their declaration, so port has to be declared before files.
World::Copy::Copy(int copyNumber, std::string servedPort, std::uint64_t rollOverBytes, const outcomes::FingerprintSecret& secret)
    : number(copyNumber), port(std::move(servedPort)), files(outcomes::journalFileNames(port, options::ListenOptions{}.port)), journal(platform::localNow, rollOverBytes),
      gate(journal, secret), table(1024, platform::abortSocket) {}

namespace {

// Set by the constructor and cleared by the destructor, so there can be one world at a time: a
// second one would take the library's calls away from the first.
World* runningWorld = nullptr;

}  // namespace

World& World::current() {
  if (runningWorld == nullptr) throw std::logic_error("a library call outside a simulated schedule");
  return *runningWorld;
}

// The thread is that of the copy whose request the running actor serves, so this can be called
// only from inside a handler; for an actor without an entry in served_, at throws.
terminal::KeptThread& World::gatedLibraryThread() {
  return copies_[served_.at(scheduler_.runningActor()).copy]->gatedThread;
}

// Cancels have a thread apart from the payments', so that one can enter the library while a
// payment still holds the other thread at the PIN pad.
terminal::KeptThread& World::cancelLibraryThread() {
  return copies_[served_.at(scheduler_.runningActor()).copy]->cancelThread;
}

World::World(Scheduler& scheduler, FaultRates rates, WorldShape shape)
    : scheduler_(scheduler), rates_(rates), wires_(scheduler) {
  runningWorld = this;
  installLibrary();
  const outcomes::FingerprintSecret secret(fingerprintSecretBytes());
  for (int copy = 0; copy < shape.copies; ++copy) {
    // The first copy serves port 2704 and the second 2704 + 5376 = 8080.
    copies_.push_back(std::make_unique<Copy>(copy, std::to_string(2704 + copy * 5376), shape.rollOverBytes, secret));
    Copy& made = *copies_.back();
    using Clock = outcomes::ResendGuard::Clock;
    // The guard measures time by the scheduler, so setting the computer's clock does not move it.
    // The journal's clocks, set below, do follow that clock.
    made.gate.resendGuard.useTime(
        [this] { return Clock::time_point(std::chrono::milliseconds(scheduler_.now())); },
        [this](std::unique_lock<std::mutex>& hold, std::condition_variable&, Clock::time_point) {
          // The mutex is let go for the step, so that another actor can take it and change what is
          // waited for, and is held again on return, as after a wait on a condition variable. One
          // step is all: the guard gets control back with its deadline perhaps still ahead and has
          // to look at its condition again.
          hold.unlock();
          scheduler_.step();
          hold.lock();
        });
    made.journal.useClocks([this] { return localWallClock(); }, [this] { return wallClock(); });
  }
}

World::~World() {
  runningWorld = nullptr;
  fake::Library& library = fake::library("dllZelkaLatente.dll");
  std::lock_guard hold(fake::lock());
  // The bodies hold a pointer to this world, so they have to go before it does.
  library.bodies.clear();
}

void World::installLibrary() {
  fake::Library& library = fake::library("dllZelkaLatente.dll");
  std::lock_guard hold(fake::lock());
  // The library's arguments come as machine words: the second points to the invoice number, the
  // fourth to the buffer for the result, and the fifth is that buffer's size in UTF-16 units.
  library.bodies["fnDllOperPinPad"] = [this](std::span<const terminal::Word> arguments) {
    return takePayment(reinterpret_cast<const char*>(arguments[1]), reinterpret_cast<std::uint16_t*>(arguments[3]),
                       static_cast<std::int32_t>(arguments[4]));
  };
  library.bodies["fnDllCancelaOperPinPad"] = [this](std::span<const terminal::Word>) { return cancelPayment(); };
}

// Plays the PIN pad for one payment: records the call, waits for the customer or a cancel, and
// writes the result as XML. The call's number is its place in calls_, and the result carries it,
// so every answer can be traced back to the call it tells of.
std::int32_t World::takePayment(const char* numero, std::uint16_t* result, std::int32_t capacity) {
  const int call = static_cast<int>(calls_.size());
  const Serving& serving = served_.at(scheduler_.runningActor());
  const std::string intent = intentOf(serving.request);
  calls_.push_back(LibraryCall{.numero = numero,
                               .request = serving.request,
                               .generation = copies_[serving.copy]->generation,
                               .copy = serving.copy,
                               .startedAt = scheduler_.now(),
                               .wallClockAtStart = wallClock()});
  note("library takes payment call " + std::to_string(call) + " for " + intent + ", " + keyOf(calls_[call].request) +
       ", at copy " + std::to_string(serving.copy));
  // The check comes before this call joins the intent's list, or the call would be compared with
  // itself.
  checkOnePaymentPerIntent(intent, call);
  callsByNumero_[intent].push_back(call);
  Copy& paying = *copies_[serving.copy];
  // From here a cancel at this copy finds the payment by this number; -1 means that none is at the
  // PIN pad.
  paying.atPinPad = call;
  try {
    // The payment takes 2 to 90 seconds, or ends as soon as cancelPayment sets the flag.
    scheduler_.waitUntil(scheduler_.now() + scheduler_.between(2000, 90000),
                         [this, call] { return calls_[call].cancelRequested; });
  } catch (const ProcessEnded&) {
    calls_[call].atPinPad = false;
    // The process ended while the payment was at the PIN pad, so nobody knows whether the money
    // was taken. The check for a second payment treats "?" like an approval. The exception goes
    // on, so that the actor ends as well.
    calls_[call].outcome = "?";
    calls_[call].rollOversAtReturn = rollOvers_[copies_[serving.copy]->files.current];
    if (paying.atPinPad == call) paying.atPinPad = -1;
    throw;
  }
  // The call is looked up again by its number, as other copies' payments may have been added to
  // calls_ during the wait.
  LibraryCall& taken = calls_[call];
  taken.outcome = taken.cancelRequested ? "CANCELADA" : chance(0.8) ? "APROBADA" : "DENEGADA";
  taken.atPinPad = false;
  // Kept for the check after a restart, which works out from it how many rollovers the payment's
  // lines have been through since.
  taken.rollOversAtReturn = rollOvers_[copies_[taken.copy]->files.current];
  if (paying.atPinPad == call) paying.atPinPad = -1;
  note("library ends call " + std::to_string(call) + ": " + taken.outcome);
  // The invoice number goes in as hexadecimal because its bytes may hold a quote or be outside
  // ASCII, which would break the attribute: F-1 becomes 462d31.
  const std::vector<std::uint16_t> xml = utf16("<resultado numero=\"" + hexOf(taken.numero) + "\" llamada=\"" +
                                               std::to_string(call) + "\" estado=\"" + taken.outcome + "\"/>");
  // One unit of the buffer is held back from the copy, so the capacity has to be at least 1. A
  // result that is too long is cut.
  std::copy_n(xml.begin(), std::min<std::size_t>(xml.size(), static_cast<std::size_t>(capacity) - 1), result);
  return 0;
}

// (a), whatever the computer's clock did meanwhile.
void World::checkOnePaymentPerIntent(const std::string& numero, int call) {
  const LibraryCall& second = calls_[call];
  // For an intent's first payment this makes an empty list. takePayment fills it right afterwards,
  // which checkLookupFindsEveryPayment relies on when it takes the last call of each list.
  for (int before : callsByNumero_[numero]) {
    const LibraryCall& earlier = calls_[before];
    // Only an earlier payment that took the money, or may have taken it, stands against this one,
    // and only until the till is told of it. After a refused or cancelled one the till may pay
    // again.
    if ((earlier.outcome != "APROBADA" && earlier.outcome != "?") || told_[numero].contains(before)) continue;
    // A request sent again after the program ended forgets what the ended program kept in memory,
    // unless it carried a key: the journal keeps those.
    if (earlier.generation != second.generation && !keyedNumeros_.contains(numero)) {
      ++counts_.paidAgainAfterRestart;
      note("a second payment for " + numero + " after the program ended during or after call " +
           std::to_string(before));
      continue;
    }
    violation('a', "a second payment for " + numero + " (call " + std::to_string(call) + ", " + keyOf(second.request) +
                       ") while the till was never told of call " + std::to_string(before) + " (" + earlier.outcome +
                       ", " + keyOf(earlier.request) +
                       (earlier.generation != second.generation ? ", an earlier process" : "") +
                       (earlier.copy != second.copy ? ", another copy" : "") + "), which started " +
                       lengthOf(second.startedAt - earlier.startedAt) + " before, " +
                       lengthOf(second.wallClockAtStart - earlier.wallClockAtStart) + " before by the computer's clock");
  }
}

std::int32_t World::cancelPayment() {
  // Each copy of the program drives a PIN pad of its own: a Cancelar reaches its own copy's payment.
  Copy& cancelling = *copies_[served_.at(scheduler_.runningActor()).copy];
  // With no payment at this copy's PIN pad there is nothing to cancel, and the library answers 1
  // instead of 0.
  if (cancelling.atPinPad < 0) return 1;
  const int call = cancelling.atPinPad;
  // takePayment waits on this flag, but its outcome is set only when its own actor runs again,
  // after this turn.
  calls_[call].cancelRequested = true;
  note("cancel reaches call " + std::to_string(call));
  if (!chance(rates_.lateCancelReturn)) return 0;
  // The library lets the payment return first, and this call only some moments later.
  cancelling.cancelInLibrary = true;
  // The flag is cleared in a destructor because the waits below can throw ProcessEnded. If it
  // stayed set, each later Cancelar to this copy would wait for ever in waitForCancelToReturn.
  struct Returned {
    bool& inLibrary;
    ~Returned() { inLibrary = false; }
  } returned{cancelling.cancelInLibrary};
  // A wait ends after a second even if the payment has not returned, hence the loop.
  while (calls_[call].atPinPad)
    scheduler_.waitUntil(scheduler_.now() + 1000, [this, call] { return !calls_[call].atPinPad; });
  scheduler_.sleepFor(scheduler_.between(1, 500));
  calls_[call].cancelReturnedLate = true;
  ++counts_.lateCancels;
  note("the cancel of call " + std::to_string(call) + " returns, after the call did");
  return 0;
}

// A copy's cancel thread takes one Cancelar at a time, so another one to that copy waits for the one
// there to return; it waits here, before its handler, as the scheduler cannot see a wait on that
// thread.
void World::waitForCancelToReturn(Copy& copy) {
  // The flag is looked at again after each wait: the second may have run out, or another waiting
  // Cancelar may have gone in first.
  while (copy.cancelInLibrary)
    scheduler_.waitUntil(scheduler_.now() + 1000, [&copy] { return !copy.cancelInLibrary; });
}

// The settings come on top of the time that has passed: 90 seconds into the schedule, after the
// clock was set back by 2 minutes, it shows 30 seconds before the start.
std::int64_t World::wallClock() const { return kWallClockAtStart + scheduler_.now() + wallClockSet_; }

platform::LocalTime World::localWallClock() const {
  return outcomes::localTimeOf(wallClock(), kUtcOffsetMinutes);
}

// Someone, or a time service, sets the computer's clock: a clock that ran slow catches up by
// hours or days, one that ran fast goes back by minutes. The scheduler's time runs on.
void World::setWallClock() {
  Millis by = 0;
  // Three settings in ten go back, by 1 to 59 minutes. Half of the others go forward by 1 to 23
  // hours and half by 1 to 4 days, with up to 59 minutes more: 2 days and 30 minutes is noted as
  // 48.5 h.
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

void World::startProgram() {
  for (auto& copy : copies_) restart(*copy);
}

// All copies are ended before the first one starts again. Unlike betweenTurns, this waits neither
// for a copy's restart time nor for its old actors, so the journals are checked one last time at
// the moment of the call.
void World::restartAtTheEnd() {
  for (auto& copy : copies_) endProgram(*copy, "ends at the end of the schedule");
  for (auto& copy : copies_) restart(*copy);
}

void World::betweenTurns() {
  for (auto& copy : copies_) {
    if (copy->up && chance(rates_.processEndPerTurn)) {
      ++counts_.processEnds;
      endProgram(*copy, "ends (Salir or a crash)");
    }
    // A copy starts again only when its time has come and no actor of its old generation is left,
    // as restart clears the gate that such an actor could still be using.
    if (!copy->up && !scheduler_.anyRunning(copy->generation) && scheduler_.now() >= copy->restartAt) restart(*copy);
  }
  // A new spell of trouble begins only after the last one has passed, and it holds for all copies'
  // journals, as they share the one moment.
  if (troubleUntil_ < scheduler_.now() && chance(rates_.diskTroublePerTurn)) {
    troubleUntil_ = scheduler_.now() + scheduler_.between(100, 3000);
    note("the journal cannot be written until " + std::to_string(troubleUntil_));
  }
  if (chance(rates_.clockJumpPerTurn)) setWallClock();
  if (chance(rates_.strayCancel)) {
    const int copy = static_cast<int>(scheduler_.between(0, copies() - 1));
    // This leaves the whole method, which is right only while the stray cancel is the last fault
    // drawn: anything added below would be skipped for a copy that is down.
    if (!copies_[copy]->up) return;
    ++counts_.strayCancels;
    send("Cancelar", "", "", {}, copy);
    note("another program sends Cancelar");
  }
}

// From here the copy refuses connections and its journal takes no writes. The restart time, 0.5 to
// 20 seconds away, is the earliest moment, as the old actors have to be gone too.
void World::endProgram(Copy& copy, const char* how) {
  copy.up = false;
  scheduler_.endGeneration(copy.generation);
  copy.restartAt = scheduler_.now() + scheduler_.between(500, 20000);
  note("the program on port " + copy.port + " " + how);
}

void World::restart(Copy& copy) {
  // The number is shared by all copies, so no two processes have the same one. It is set before
  // the store is made, because the store is bound to it and a store with an older number is
  // refused.
  copy.generation = ++lastGeneration_;
  copy.up = true;
  // The first generations, numbered below copies(), always find their journal readable and are not
  // checked below, as there is nothing from an earlier process to find.
  copy.unreadable = copy.generation >= copies() && chance(rates_.unreadableAtStart);
  if (copy.unreadable) ++counts_.unreadableStarts;
  note("the program on port " + copy.port + " starts (process " + std::to_string(copy.generation) + ")" +
       (copy.unreadable ? ", its journal unreadable" : ""));
  // The Copy object outlives the process it stands for, so what a process loses from memory when
  // it ends has to be cleared by hand: the operation under way and the resend guard's entries.
  copy.gate.opEnCurso.release();
  copy.gate.resendGuard.forgetAll();
  // While the journal takes its new store no actor is running that could take a ProcessEnded, so
  // append cuts no write short as long as this is set.
  copy.starting = true;
  copy.journal.useStore(std::make_unique<GenerationStore>(*this, copy.number, copy.generation));
  copy.starting = false;
  if (copy.generation >= copies()) checkJournal(copy);
}

failure::Result<void> World::append(int copyNumber, int generation, std::string_view bytes) {
  Copy& copy = *copies_[copyNumber];
  if (generation != copy.generation || !copy.up) return kEndedProgram;
  // Nothing is written in this case, so the same bytes can be tried again. The moment the trouble
  // ends still counts as trouble.
  if (scheduler_.now() <= troubleUntil_) {
    ++counts_.failedWrites;
    return failure::Failure{0, "the disk is busy"};
  }
  scheduler_.advance(scheduler_.between(0, 2));
  std::string& current = files_[copy.files.current];
  // A write cut short ends the program in the middle of an actor's step; the program's own start
  // (between turns) is not one.
  if (!copy.starting && chance(rates_.tornWrite)) {
    ++counts_.tornWrites;
    ++counts_.processEnds;
    // At least one byte is written and at least one is missing: of a line of 100 bytes, between 1
    // and 99 stay. The bytes must therefore be two or more.
    current.append(bytes.substr(0, static_cast<std::size_t>(scheduler_.between(1, static_cast<Millis>(bytes.size()) - 1))));
    endProgram(copy, "ends in the middle of a journal write");
    throw ProcessEnded{};
  }
  if (!copy.starting) checkNoDeliveryAfterClose(bytes);
  current.append(bytes);
  return {};
}

// (d): a line that records an answer as delivered is never written for an answer whose bytes went
// out after its client had closed the connection.
void World::checkNoDeliveryAfterClose(std::string_view bytes) {
  // The mark is searched as text, so the journal's lines have to hold it exactly so, without a
  // space after the colon.
  if (bytes.find("\"entregada\":true") == std::string_view::npos) return;
  const auto serving = served_.find(scheduler_.runningActor());
  // A write made outside a request's handling has no answer to compare with.
  if (serving == served_.end()) return;
  const Wire& wire = *serving->second.wire;
  const std::size_t index = serving->second.index;
  // The list has an entry for each answer written so far. If this request's answer has no entry
  // yet, there is nothing to hold against the line.
  if (index < wire.writtenAfterClose.size() && wire.writtenAfterClose[index])
    violation('d', "the journal records the answer to " + describe(serving->second.request) +
                       " as delivered, yet it was written after the client had closed the connection");
}

bool World::rollOver(int copyNumber, int generation) {
  Copy& copy = *copies_[copyNumber];
  if (generation != copy.generation || !copy.up) return false;
  ++counts_.rollOvers;
  // Counted by the name of the current file, so each copy's journal has its own count, which
  // takePayment and the check after a restart compare.
  ++rollOvers_[copy.files.current];
  note(copy.files.current + " becomes " + copy.files.older);
  // The text of the older file is lost here, so a line is gone after its second rollover. A string
  // that was moved from may still hold something, hence the clear below.
  files_[copy.files.older] = std::move(files_[copy.files.current]);
  files_[copy.files.current].clear();
  return true;
}

outcomes::JournalFileText World::read(int copyNumber, int generation, bool older) const {
  using State = outcomes::JournalFileText::State;
  const Copy& copy = *copies_[copyNumber];
  // Only the process that started with an unreadable journal finds it so; the next one draws its
  // own luck.
  if (generation == copy.generation && copy.unreadable) return {State::unreadable, {}, "held by another program"};
  const auto file = files_.find(older ? copy.files.older : copy.files.current);
  // A file that was never written and an empty one look the same to the program.
  if (file == files_.end() || file->second.empty()) return {};
  return {State::read, file->second, {}};
}

std::uint64_t World::currentSize(int copy) const {
  const auto file = files_.find(copies_[copy]->files.current);
  return file == files_.end() ? 0 : file->second.size();
}

std::shared_ptr<Connection> World::send(std::string route, std::string body, std::string query, Headers headers,
                                       int copy) {
  auto connection = std::make_shared<Connection>();
  connection->route = std::move(route);
  connection->body = std::move(body);
  connection->query = std::move(query);
  connection->headers = std::move(headers);
  connection->copy = copy;
  // A copy that is down refuses the connection. No wire is made then, so refused has to be looked
  // at before the wire is used, as await does.
  if (!copies_[copy]->up) {
    connection->refused = true;
    return connection;
  }
  connection->wire = std::make_shared<Wire>();
  connection->wire->breaksAtAnswer = chance(rates_.dropAtAnswer);
  std::vector<RequestIdentity> requests{connection->identity()};
  std::string bytes = requestBytes(*connection);
  // Where the client's pieces end: anywhere, and often at the request's own boundaries.
  std::vector<std::size_t> cuts;
  for (int cut = static_cast<int>(scheduler_.between(0, 4)); cut > 0; --cut)
    cuts.push_back(static_cast<std::size_t>(scheduler_.between(1, static_cast<Millis>(bytes.size()))));
  // One cut always falls right after the blank line that ends the head, so the server may get the
  // head alone and the body only later.
  cuts.push_back(bytes.find("\r\n\r\n") + 4);
  // The lookup goes out in the same bytes, right behind the first request, with a cut between the
  // two. Its identity joins the list, where handle finds it by its index, 1.
  if (chance(rates_.pipelinedLookup)) {
    ++counts_.pipelined;
    Connection lookup;
    lookup.route = "Operacion";
    requests.push_back(lookup.identity());
    cuts.push_back(bytes.size());
    bytes += requestBytes(lookup);
  }
  // sendBytes reads the cuts as rising positions. Two equal ones give an empty piece, which is
  // only one more pause.
  std::ranges::sort(cuts);
  // The serving actor belongs to the copy's process and ends with it. The sending actor is a
  // client's and goes on, and each holds the wire by a shared pointer, so it lasts as long as
  // either needs it.
  scheduler_.spawn(connection->route + " connection", copies_[copy]->generation,
                   [this, copy, wire = connection->wire, requests] { serve(copy, wire, requests); });
  scheduler_.spawn(connection->route + " client's sending", Scheduler::kClient,
                   [this, connection, bytes = std::move(bytes), cuts = std::move(cuts)] { sendBytes(connection, bytes, cuts); });
  return connection;
}

// The request as a till's program writes it: its head, and its body with a Content-Length or chunked,
// maybe with a line end after it.
std::string World::requestBytes(Connection& connection) {
  const bool isGet = connection.route == "Operacion";
  std::string head = std::string(isGet ? "GET" : "POST") + " /ZELKA/" + connection.route +
                     (connection.query.empty() ? "" : "?" + connection.query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : connection.headers) head += name + ": " + value + "\r\n";
  if (isGet) return head + "\r\n";
  std::string body = connection.body;
  if (chance(rates_.chunked)) {
    ++counts_.chunkedBodies;
    head += "Transfer-Encoding: chunked\r\n";
    body = chunkedBody(scheduler_, body);
  } else {
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // The line end is not part of the body: the Content-Length was written without it, and a chunked
  // body has ended before it. With a pipelined lookup it stands in front of the next request's
  // first line.
  if (chance(rates_.lineEndAfterBody)) {
    ++counts_.lineEnds;
    body += "\r\n";
  }
  return head + "\r\n" + body;
}

// The client's side of the sending: piece after piece, each after a moment; it may close the
// connection after any piece, or end its sending once all of it is out.
void World::sendBytes(const std::shared_ptr<Connection>& connection, std::string bytes, std::vector<std::size_t> cuts) {
  Wire& wire = *connection->wire;
  const bool closesWhileSending = chance(rates_.closeWhileSending);
  const auto closingCut = static_cast<std::size_t>(scheduler_.between(0, static_cast<Millis>(cuts.size()) - 1));
  std::size_t sent = 0;
  // There is one piece more than there are cuts: the last goes to the end of the bytes. With cuts
  // at 40 and 95 in 180 bytes the pieces have 40, 55 and 85 bytes.
  for (std::size_t cut = 0; cut <= cuts.size(); ++cut) {
    const std::size_t end = cut < cuts.size() ? cuts[cut] : bytes.size();
    scheduler_.sleepFor(scheduler_.between(0, 30));
    // Looked at after each pause, as the client may have given up in await meanwhile, or the
    // server may have ended the connection.
    if (wire.clientClosed || wire.serverClosed) return;
    wire.toServer.append(bytes, sent, end - sent);
    sent = std::max(sent, end);
    if (closesWhileSending && cut == closingCut) {
      ++counts_.closesWhileSending;
      note(connection->route + ": the client closes the connection after " + std::to_string(sent) + " of " +
           std::to_string(bytes.size()) + " bytes");
      wire.clientClosed = wire.clientSendingEnded = true;
      // This tells await that the client itself left, so it returns at once and waits for no
      // answer.
      connection->clientGone = true;
      return;
    }
  }
  // Only the sending ends: the bytes already out can still be read by the server, and the client
  // still takes its answer.
  if (chance(rates_.halfClose)) {
    ++counts_.halfCloses;
    wire.clientSendingEnded = true;
  }
}

// A serving actor runs the program's connection code on its socket, as the listener's thread would.
void World::serve(int copyNumber, const std::shared_ptr<Wire>& wire, std::vector<RequestIdentity> requests) {
  Copy& copy = *copies_[copyNumber];
  // Declared first, so destroyed last, also when ProcessEnded unwinds the actor: the connection
  // leaves the table, the socket closes, and only then does the client see the end. A socket of 0
  // means the wire was never added.
  struct Closed {
    Wire& wire;
    Wires& wires;
    std::uintptr_t socket = 0;
    ~Closed() {
      wire.serverClosed = true;
      if (socket != 0) wires.remove(socket);
    }
  } closed{*wire, wires_};
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.assign(boost::asio::ip::tcp::v4(), ::socket(AF_INET, SOCK_STREAM, 0), ec);
  if (ec) throw std::runtime_error("no socket for a simulated connection: " + ec.message());
  closed.socket = wires_.add(wire, socket.native_handle());
  http::ConnectionId id = 0;
  copy.table.admit(closed.socket, id);
  struct Removed {
    http::ConnectionTable& table;
    http::ConnectionId id;
    ~Removed() { table.remove(id); }
  } removed{copy.table, id};
  http::ServerSettings settings;
  settings.resetWait = std::chrono::milliseconds(0);
  logging::Logger& log = logging::logger();
  const http::Service service{
      [this, copyNumber, wire, requests](exchange::ResponseWriter& writer, exchange::Request& request) {
        handle(copyNumber, wire, requests, writer, request);
      },
      settings, log, copy.standingHeaders};
  http::serveConnection(service, socket, http::ConnectionSlot{copy.table, id});
}

void World::handle(int copyNumber, const std::shared_ptr<Wire>& wire, const std::vector<RequestIdentity>& requests,
                   exchange::ResponseWriter& writer, exchange::Request& request) {
  // The connection code calls this once for each request it reads. The actor's last entry in
  // served_ gives the count: without one this is request 0, and after request 0 comes 1.
  const std::size_t index = served_.contains(scheduler_.runningActor()) ? served_.at(scheduler_.runningActor()).index + 1 : 0;
  if (index >= requests.size()) throw std::logic_error("a request the client never sent");
  wire->answering = index;
  // Set before the handler runs, as the library's bodies, the library threads and the journal's
  // check look up the running actor here.
  served_[scheduler_.runningActor()] = Serving{requests[index], copyNumber, wire, index};
  const std::string_view path = request.path();
  operations::Handlers& handlers = copies_[copyNumber]->handlers;
  if (path == "/ZELKA/Cancelar") waitForCancelToReturn(*copies_[copyNumber]);
  if (path == "/ZELKA/Pago")
    handlers.zelkaPago(writer, request);
  else if (path == "/ZELKA/Cancelar")
    handlers.zelkaCancelar(writer, request);
  else
    handlers.zelkaOperacion(writer, request);
}

// The client waits for its answer (and, with a pipelined lookup, that one's too), then closes; or
// gives up and closes.
bool World::await(Connection& connection, Millis timeout) {
  // True means that the connection came to an end the client could see: an answer, a refusal, a
  // close by the server or a break. False means that the client left without one.
  if (connection.refused || connection.clientGone) return connection.refused;
  Wire& wire = *connection.wire;
  const auto answered = [&wire] {
    // The test runs on a copy, since takeAnswer removes what it finds and the test may run many
    // times. The answer is taken from the wire itself only after the wait.
    std::string written = wire.toClient;
    return takeAnswer(written).has_value() || wire.serverClosed || wire.reset;
  };
  scheduler_.waitUntil(scheduler_.now() + timeout, answered);
  std::optional<Answer> answer = takeAnswer(wire.toClient);
  const bool gotIt = answer.has_value();
  if (answer) answerReaches(connection, std::move(*answer));
  else if (wire.reset) connection.dropped = true;
  if (connection.dropped && wire.breaksAtAnswer) ++counts_.drops;
  // With no answer, no close and no break, only the time-out is left: the client gave up.
  if (!gotIt && !wire.serverClosed && !wire.reset) connection.clientGone = true;
  if (!gotIt)
    note(connection.route + ": no answer: " +
         (connection.clientGone ? "the client gave up" : wire.reset ? "the connection broke" : "the server closed it"));
  // The client closes in every case, so an answer the server writes after this goes to a closed
  // client, which the journal must not record as delivered.
  wire.clientClosed = wire.clientSendingEnded = true;
  return gotIt || wire.serverClosed || wire.reset;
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
  // Only the identities are compared, so the same request sent again with the same key may get the
  // result of the call made for it the first time.
  if (made.request == asked) return;
  violation('c', describe(asked) + " got the answer of call " + std::to_string(result->call) + " (" + made.outcome +
                     (answer.replayed ? ", marked as replayed" : "") + "), made for " + describe(made.request));
}

// Once the till knows of a call, a further payment for the same invoice is no longer held against
// that one.
void World::told(const std::string& numero, int call) { told_[numero].insert(call); }

void World::toldEverything(const std::string& numero) {
  // A payment that never reached the library has no calls, and gets no empty entry here.
  const auto calls = callsByNumero_.find(numero);
  if (calls == callsByNumero_.end()) return;
  for (int call : calls->second) told_[numero].insert(call);
}

// The schedule goes on after a violation, so one run can find several, and the history shows what
// led to each.
void World::violation(char invariant, const std::string& what) {
  violations_.push_back(std::string("(") + invariant + ") at " + std::to_string(scheduler_.now()) + " ms: " + what);
  note("VIOLATION: " + what);
}

void World::note(const std::string& what) {
  history_.push_back(std::to_string(scheduler_.now()) + " ms  " + what);
}

void World::checkJournal(Copy& copy) {
  // A process that could not read its journal cannot be asked what the journal holds. The ids are
  // checked in the files themselves, whatever that process could read.
  if (!copy.unreadable) checkLookupFindsEveryPayment(copy);
  checkIdsNeverRepeat();
}

// The body alone decides which intent a payment belongs to, so the same body sent again, with
// whatever key, counts for the same one.
std::string World::intentOf(const RequestIdentity& request) const {
  const auto intent = intents_.find(request.body);
  return intent == intents_.end() ? "a payment no till intended" : intent->second;
}

std::string World::someIntent() {
  if (intents_.empty()) return "F-0-0";
  auto intent = intents_.begin();
  std::advance(intent, scheduler_.between(0, static_cast<Millis>(intents_.size()) - 1));
  return intent->second;
}

// Any number may be asked for: one that is negative or past the last call is for no invoice.
bool World::callIsFor(int call, const std::string& numero) const {
  return call >= 0 && static_cast<std::size_t>(call) < calls_.size() &&
         intentOf(calls_[static_cast<std::size_t>(call)].request) == numero;
}

// (b): every payment that reached the library through a copy is found by that copy after a restart,
// by the invoice number's bytes as the till sent them, and what the lookup says of it does not
// contradict what happened; unless two rollovers came after its call returned, as the journal
// keeps only its two files.
void World::checkLookupFindsEveryPayment(Copy& copy) {
  for (const auto& [numero, calls] : callsByNumero_) {
    // The lookup is held to the last call of an invoice only. If that one went through another
    // copy, this copy is not asked about the invoice at all.
    const int last = calls.back();
    const LibraryCall& made = calls_[static_cast<std::size_t>(last)];
    // After one rollover since the call returned its lines are still in the older file; after two
    // they are gone. A call that returned at count 1 is checked at count 2 and left out at count
    // 3.
    if (made.copy != copy.number || rollOvers_[copy.files.current] - made.rollOversAtReturn >= 2) continue;
    const Answer answer = lookUp(copy.handlers, "numero=" + percentEncoded(numero));
    if (answer.status == 404) {
      violation('b', "after a restart the lookup says " + numero + " was never started, yet it reached the library (call " +
                         std::to_string(last) + ")");
      continue;
    }
    // Any other status says nothing about the payment, so it contradicts nothing.
    if (answer.status != 200) continue;
    const json::object found = json::parse(answer.body).as_object();
    const std::string estado(found.at("estado").as_string());
    // The process that ran the payment has ended, so nothing can still be under way for it.
    if (estado == "en curso") violation('b', "after a restart the lookup says " + numero + " is still en curso");
    // A result has to be that of the last call. Without one the lookup may still say that the end
    // is unknown, but not that the payment ended.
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

// (f): within one journal, operation ids never repeat.
void World::checkIdsNeverRepeat() {
  for (const auto& [name, text] : files_) checkIdsNeverRepeatIn(text);
}

void World::checkIdsNeverRepeatIn(const std::string& fileText) {
  std::set<std::int64_t> ids;
  for (const std::string* text : {&fileText}) {
    for (std::size_t at = 0; at < text->size();) {
      std::size_t end = text->find('\n', at);
      // The last line may lack its line end, as after a write cut short, and is read all the same.
      if (end == std::string::npos) end = text->size();
      json::error_code ec;
      json::value line = json::parse(std::string_view(*text).substr(at, end - at), ec);
      // A line cut short does not parse and is passed over. Only lines that name an operacion
      // count, so other lines may carry the same id again. Such a line must have an id, as at
      // throws without one.
      if (!ec && line.is_object() && line.as_object().contains("operacion") && line.at("id").is_int64() &&
          !ids.insert(line.at("id").as_int64()).second)
        violation('f', "the journal holds two operations with id " + std::to_string(line.at("id").as_int64()));
      at = end + 1;
    }
  }
}

}  // namespace sim
