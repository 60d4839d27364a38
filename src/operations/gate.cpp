#include "operations/gate.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "exchange/header_names.hpp"
#include "exchange/response.hpp"
#include "log/logger.hpp"
#include "operations/body_reader.hpp"
#include "operations/busy_flag.hpp"
#include "operations/result_body.hpp"
#include "operations/trim.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/idempotency.hpp"
#include "terminal/library.hpp"

namespace operations {

std::atomic<bool> opEnCurso{false};

// The busy flag as held by the gated request that took it with one test-and-set. Released exactly
// once: by release(), or when the request ends in any other way (a library call that throws).
class BusyFlagHold {
 public:
  BusyFlagHold() = default;
  ~BusyFlagHold() { release(); }
  BusyFlagHold(const BusyFlagHold&) = delete;
  BusyFlagHold& operator=(const BusyFlagHold&) = delete;

  // False when another request holds the flag.
  bool take() {
    held_ = !opEnCurso.exchange(true);
    // The result window closer waits, doing nothing, until an operation starts.
    if (held_) opEnCurso.notify_all();
    return held_;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    opEnCurso.store(false);
  }

 private:
  bool held_ = false;
};

namespace {

constexpr std::string_view busyAnswer = "Ocupado: operaci\xC3\xB3n ya en curso";
constexpr std::string_view refusedBodyAnswer = "Incorrect body";
constexpr std::string_view journalUnwritableAnswer = "operaciones.jsonl no se puede escribir: ";
constexpr std::string_view refusedKeyAnswer = "Incorrect Idempotency-Key";
constexpr std::string_view keyRunningAnswer = "Operaci\xC3\xB3n con esta Idempotency-Key en curso";
constexpr std::string_view keyInterruptedAnswer =
    "Operaci\xC3\xB3n con esta Idempotency-Key interrumpida: compruebe el terminal";
constexpr std::string_view keyOtherRequestAnswer = "Idempotency-Key usada con otra petici\xC3\xB3n";
constexpr std::string_view keyOtherSecretAnswer =
    "Idempotency-Key registrada con un operaciones.secreto anterior: no se puede comparar la petici\xC3\xB3n";
constexpr std::string_view keyJournalUnreadableAnswer =
    "operaciones.jsonl no se puede leer: reintente con la misma Idempotency-Key";

// Cancelar calls passed to the library, and those that have come back from it. Each is counted as
// passed before it is counted as back, so that an operation can tell whether one was at the library
// at any moment of its own call: one passed before the operation's answer that had not come back
// before the operation's call.
std::atomic<std::uint64_t> cancelsPassedToLibrary{0};
std::atomic<std::uint64_t> cancelsBackFromLibrary{0};

// A gated request that goes no further than the gate: what it is answered with instead of an
// operation of its own.
struct Refusal {
  int status;
  std::string body;
  std::string logLine;  // logged before the answer, when not empty
  // The stored answer of the operation a known key names, sent again: marked as replayed, and its
  // delivery recorded in the journal.
  std::optional<outcomes::OperationId> replayOf;
};

Refusal refusal(int status, std::string_view body) { return {status, std::string(body), {}, std::nullopt}; }

Refusal busy(std::string_view name) {
  return {429, std::string(busyAnswer), logging::formatMessage("%s busy", {name}), std::nullopt};
}

// The body as the first answer had it: the UTF-16LE result, or the start's return value.
Refusal replayed(std::string_view name, const outcomes::KeyedOperation& known) {
  const outcomes::OperationResult& result = std::get<outcomes::KeyedOperation::Answered>(known.state).result;
  const std::int32_t* retorno = std::get_if<std::int32_t>(&result);
  return {200, retorno ? std::to_string(*retorno) : resultBodyOfText(std::get<std::string>(result)),
          logging::formatMessage("%s answer of operation %d sent again: its Idempotency-Key came again", {name, known.id}),
          known.id};
}

// Sends an operation's answer; whether it reached its client goes into the journal.
bool sendRecorded(exchange::ResponseWriter& w, outcomes::OperationId id, int status, std::string_view body) {
  exchange::ResponseWithJSON(w, body, status);
  const bool reached = w.deliver();
  outcomes::journal().delivered(id, reached);
  return reached;
}

// The one way out of a refused request: the busy flag free again if it held it, then the answer.
void refuse(exchange::ResponseWriter& w, BusyFlagHold& flag, const Refusal& refusal) {
  flag.release();
  if (!refusal.logLine.empty()) logging::logger().stamped("%s", refusal.logLine);
  if (!refusal.replayOf) {
    exchange::ResponseWithJSON(w, refusal.body, refusal.status);
    return;
  }
  w.setHeader(exchange::kReplayedHeader, "true");
  sendRecorded(w, *refusal.replayOf, refusal.status, refusal.body);
}

// Sends an answer and learns whether it reached its client; the guard keeps one that did not for
// the same request sent again.
void deliver(std::string_view name, exchange::ResponseWriter& w, outcomes::ResendGuard::Pending& pending,
             outcomes::ResendGuard::KeptAnswer answer, bool cutShortByCancel) {
  const bool reached = sendRecorded(w, answer.id, answer.status, answer.body);
  if (!reached) logging::logger().stamped("%s answer not delivered (operation %d)", name, answer.id);
  pending.settle(std::move(answer), reached, cutShortByCancel);
}

// The busy flag released, with the answer to come pending first: the same request sent again
// meanwhile waits for it instead of starting a second operation.
std::unique_ptr<outcomes::ResendGuard::Pending> releaseForAnswer(BusyFlagHold& flag,
                                                                 const outcomes::GuardedRequest& request) {
  auto pending = std::make_unique<outcomes::ResendGuard::Pending>(outcomes::resendGuard(), request);
  flag.release();
  return pending;
}

// The same request again after its answer was lost: that answer, not a second operation.
void answerAgain(std::string_view name, const outcomes::GuardedRequest& request, BusyFlagHold& flag,
                 exchange::ResponseWriter& w, outcomes::ResendGuard::KeptAnswer answer) {
  const std::unique_ptr<outcomes::ResendGuard::Pending> pending = releaseForAnswer(flag, request);
  logging::logger().stamped("%s answer of operation %d sent again: the same request came again", name, answer.id);
  deliver(name, w, *pending, std::move(answer), false);
}

// A request's Idempotency-Key, with its route and body, the secret of this start, and the
// fingerprint it keys, which the journal keeps beside the key.
struct RequestKey {
  std::string_view key;
  std::string_view operacion;
  std::string_view body;
  std::shared_ptr<const outcomes::FingerprintSecret> secret;
  std::string fingerprint;
};

// What a request's key gets from the journal; nullopt when the request is served as a new operation.
std::optional<Refusal> answerForKey(std::string_view name, const RequestKey& key) {
  const std::optional<outcomes::KeyInJournal> known = outcomes::journal().keyed(key.key);
  if (!known) return std::nullopt;
  const std::optional<outcomes::KnownKeyAnswer> answer =
      outcomes::answerForKnownKey(*known, *key.secret, key.operacion, key.body);
  if (!answer) return std::nullopt;
  switch (*answer) {
    case outcomes::KnownKeyAnswer::replay:
      return replayed(name, std::get<outcomes::KeyedOperation>(*known));
    case outcomes::KnownKeyAnswer::running:
      return refusal(409, keyRunningAnswer);
    case outcomes::KnownKeyAnswer::checkTerminal:
      return refusal(409, keyInterruptedAnswer);
    case outcomes::KnownKeyAnswer::otherRequest:
      return refusal(422, keyOtherRequestAnswer);
    case outcomes::KnownKeyAnswer::otherSecret:
      return refusal(422, keyOtherSecretAnswer);
    case outcomes::KnownKeyAnswer::unreadable:
      return refusal(503, keyJournalUnreadableAnswer);
  }
  return std::nullopt;
}

// Each member's value, trimmed; nullopt when the body was refused or a value holds a zero
// character, which cannot reach a C library inside a text: it would end the text early, or (passed
// as a null pointer) crash a library that does not expect one.
std::optional<std::vector<std::string_view>> memberValues(std::span<const std::string_view> names,
                                                          const std::optional<JsonBody>& body) {
  if (!body) return std::nullopt;
  std::vector<std::string_view> values;
  for (std::string_view name : names) {
    auto found = body->members.find(name);
    values.push_back(found == body->members.end() ? std::string_view() : trimWhiteSpace(found->second));
  }
  const bool holdsZeroCharacter = std::any_of(values.begin(), values.end(), [](std::string_view value) {
    return value.find('\0') != std::string_view::npos;
  });
  if (holdsZeroCharacter) return std::nullopt;
  return values;
}

// The members the start line records: the request's, and when it has a key, the key, its
// fingerprint and the name of the secret that keyed it.
std::vector<outcomes::RecordedMember> recordedMembers(std::span<const std::string_view> names, MemberValues values,
                                                      const RequestKey* key) {
  std::vector<outcomes::RecordedMember> members;
  for (std::size_t i = 0; i < names.size(); ++i) members.push_back({names[i], values[i]});
  if (key) {
    members.push_back({"clave", key->key});
    members.push_back({outcomes::kFingerprintMember, key->fingerprint});
    members.push_back({outcomes::kSecretNameMember, key->secret->name()});
  }
  return members;
}

// The route's own work; a failure is recorded as what it leaves of the operation, then thrown on.
void run(const GatedOperation& operation, MemberValues values, RecordedOperation& record) {
  try {
    operation(values, record);
  } catch (const terminal::LibraryError& failure) {
    record.libraryNotCalled(failure.what());
    throw;
  } catch (const std::exception& failure) {
    record.failed(failure.what());
    throw;
  } catch (...) {
    record.failed("an exception of unknown type");
    throw;
  }
}

// With the flag held and the body read (nullopt: refused); key is null for a request without one.
std::optional<Refusal> serveWithFlag(const GatedRoute& route, const std::optional<JsonBody>& body,
                                     const RequestKey* key, BusyFlagHold& flag, exchange::ResponseWriter& w,
                                     const GatedOperation& operation) {
  const outcomes::GuardedRequest request{route.operacion, body ? std::string_view(body->bytes) : std::string_view(),
                                         key ? std::optional(key->key) : std::nullopt};
  // Before the body is judged: a refused request, too, tells the guard that another request came.
  std::optional<outcomes::ResendGuard::KeptAnswer> lost = outcomes::resendGuard().take(request);
  const std::optional<std::vector<std::string_view>> values = memberValues(route.members, body);
  if (!values) return refusal(400, refusedBodyAnswer);
  if (lost) {
    answerAgain(route.name, request, flag, w, std::move(*lost));
    return std::nullopt;
  }
  // Without its start line on the disk, a charged payment could later look never started.
  const outcomes::JournalStart started =
      outcomes::journal().start(route.operacion, recordedMembers(route.members, *values, key));
  if (!started.id) return refusal(503, std::string(journalUnwritableAnswer) + started.error);
  RecordedOperation record(route, request, *started.id, flag);
  run(operation, *values, record);
  return std::nullopt;
}

// Serves the request, or gives the refusal it is to be answered with. A request with a key has its
// body read before the flag: a known key is answered without it.
std::optional<Refusal> serve(const GatedRoute& route, exchange::ResponseWriter& w, exchange::Request& r,
                             BusyFlagHold& flag, const GatedOperation& operation) {
  const std::optional<std::string_view> key = r.header(exchange::kIdempotencyKeyHeader);
  if (!key) {
    if (!flag.take()) return busy(route.name);
    return serveWithFlag(route, readJsonBody(r), nullptr, flag, w, operation);
  }
  if (!outcomes::isValidIdempotencyKey(*key)) return refusal(400, refusedKeyAnswer);
  const std::optional<JsonBody> body = readJsonBody(r);
  if (!body) return refusal(400, refusedBodyAnswer);
  const std::shared_ptr<const outcomes::FingerprintSecret> secret = outcomes::fingerprintSecret();
  const RequestKey keyed{*key, route.operacion, body->bytes, secret, secret->fingerprint(route.operacion, body->bytes)};
  if (std::optional<Refusal> byKey = answerForKey(route.name, keyed)) return byKey;
  if (!flag.take()) return busy(route.name);
  // An operation with the same key may have started and ended between that look and the flag.
  if (std::optional<Refusal> byKey = answerForKey(route.name, keyed)) return byKey;
  return serveWithFlag(route, body, &keyed, flag, w, operation);
}

}  // namespace

RecordedOperation::RecordedOperation(const GatedRoute& route, const outcomes::GuardedRequest& request,
                                     outcomes::OperationId id, BusyFlagHold& flag)
    : route_(route), request_(request), id_(id), flag_(flag) {}

void RecordedOperation::callingLibrary() {
  libraryCalled_ = true;
  cancelsBackBeforeCall_ = cancelsBackFromLibrary.load();
}

void RecordedOperation::releaseFlag() { pending_ = releaseForAnswer(flag_, request_); }

void RecordedOperation::answer(exchange::ResponseWriter& w, int status, std::string body,
                               const outcomes::OperationResult& result) {
  outcomes::journal().end(id_, result);
  deliver(route_.name, w, *pending_, {id_, status, std::move(body)}, cutShortByCancel());
}

void RecordedOperation::libraryNotCalled(std::string_view error) { outcomes::journal().fail(id_, error); }

void RecordedOperation::failed(std::string_view error) {
  if (libraryCalled_)
    outcomes::journal().unknown(id_, error);
  else
    outcomes::journal().fail(id_, error);
}

bool RecordedOperation::cutShortByCancel() const { return cancelsPassedToLibrary.load() > cancelsBackBeforeCall_; }

void gated(const GatedRoute& route, exchange::ResponseWriter& w, exchange::Request& r, const GatedOperation& operation) {
  logging::logger().stamped("%s start", route.name);
  BusyFlagHold flag;
  if (const std::optional<Refusal> refused = serve(route, w, r, flag, operation)) refuse(w, flag, *refused);
}

CancelAtLibrary::CancelAtLibrary() { cancelsPassedToLibrary.fetch_add(1); }

CancelAtLibrary::~CancelAtLibrary() { cancelsBackFromLibrary.fetch_add(1); }

}  // namespace operations
