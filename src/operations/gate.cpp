#include "operations/gate.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/header_names.hpp"
#include "log/logger.hpp"
#include "operations/answers.hpp"
#include "operations/body_reader.hpp"
#include "operations/result_body.hpp"
#include "operations/trim.hpp"
#include "outcomes/idempotency.hpp"
#include "outcomes/overloaded.hpp"
#include "terminal/library.hpp"

namespace operations {
namespace {

constexpr std::string_view busyAnswer = "Ocupado: operaci\xC3\xB3n ya en curso";
constexpr std::string_view refusedBodyAnswer = "Incorrect body";
constexpr std::string_view journalUnwritableAnswer = "operaciones.jsonl no se puede escribir: ";
constexpr std::string_view refusedKeyAnswer = "Incorrect Idempotency-Key";
constexpr std::string_view keyRunningAnswer = "Operaci\xC3\xB3n con esta Idempotency-Key en curso";
constexpr std::string_view keyInterruptedAnswer =
    "Operaci\xC3\xB3n con esta Idempotency-Key interrumpida: compruebe el terminal";
constexpr std::string_view keyOtherRequestAnswer =
    "Idempotency-Key already used with another request: the same key needs the same body bytes (a body "
    "serialised again, with its members in another order, is other bytes); send the first request's bytes "
    "again, or a new request with a new key";
constexpr std::string_view keyOtherSecretAnswer =
    "Idempotency-Key registrada con un operaciones.secreto anterior: no se puede comparar la petici\xC3\xB3n";
constexpr std::string_view keyJournalUnreadableAnswer =
    "operaciones.jsonl no se puede leer: reintente con la misma Idempotency-Key";

// The busy flag as held by the gated request that took it with one test-and-set. Released exactly
// once: by release(), or when the request ends in any other way (a library call that throws).
class BusyFlagHold {
 public:
  explicit BusyFlagHold(terminal::BusyFlag& flag) : flag_(flag) {}
  ~BusyFlagHold() { release(); }
  BusyFlagHold(const BusyFlagHold&) = delete;
  BusyFlagHold& operator=(const BusyFlagHold&) = delete;

  // False when another request holds the flag.
  bool take() {
    held_ = flag_.tryTake();
    return held_;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    flag_.release();
  }

 private:
  terminal::BusyFlag& flag_;
  bool held_ = false;
};

// A gated request that goes no further than the gate: what it is answered with instead, in the form
// its request asks for.
struct Refusal {
  int status;
  std::string text;
  std::string logLine;  // logged before the answer, when not empty
};

// The stored result of the operation a known key names, sent again with 200 in the form the new
// request asks for: marked as replayed, and its delivery recorded in the journal.
struct Replay {
  outcomes::OperationId id;
  outcomes::OperationResult result;
  std::string logLine;
};

// The same request again after its answer was lost: that result, not a second operation.
using LostAnswer = outcomes::ResendGuard::KeptAnswer;

// A request let through to the library, with the flag held: the values of its route's members.
struct Admitted {
  std::vector<std::string_view> values;
};

// Where the gate sends a request once it has looked at its key, the busy flag, its body and the
// resend guard.
using Admission = std::variant<Refusal, Replay, LostAnswer, Admitted>;

Refusal refusal(int status, std::string_view text) { return {status, std::string(text), {}}; }

Refusal busy(std::string_view name) {
  return {429, std::string(busyAnswer), logging::formatMessage("%s busy", {name})};
}

Replay replayOf(std::string_view name, const outcomes::KeyedOperation& known) {
  return {known.id, std::get<outcomes::KeyedOperation::Answered>(known.state).result,
          logging::formatMessage("%s answer of operation %d sent again: its Idempotency-Key came again", {name, known.id})};
}

// Each member's value, trimmed; nullopt when the body was refused or a value holds a zero
// character, which cannot reach a C library inside a text: it would end the text early, or (passed
// as a null pointer) crash a library that does not expect one.
std::optional<std::vector<std::string_view>> memberValues(std::span<const std::string_view> names,
                                                          const std::optional<JsonBody>& body) {
  if (!body) return std::nullopt;
  std::vector<std::string_view> values;
  values.reserve(names.size());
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

// A request's Idempotency-Key and the fingerprint it keys, which the journal keeps beside the key.
struct RequestKey {
  std::string_view key;
  std::string fingerprint;
};

// What the library's call came back with: as the plain form answers it, and as the end line records
// it (what the JSON form is made from).
struct LibraryAnswer {
  std::string body;
  outcomes::OperationResult result;
};

LibraryAnswer answerOf(std::int32_t returned) { return {std::to_string(returned), returned}; }

// The library's result converted (UTF-16LE up to its first zero unit) and logged.
LibraryAnswer answerOf(ResultBuffer xml) {
  std::string body = resultBody(xml.get(), resultBufferUnits);
  xml.reset();
  logging::logger().stamped("zelkaJsonResponse %s", body);
  std::string text = resultText(body);
  return {std::move(body), std::move(text)};
}

// Whether the library has been called, how many Cancelar calls had been passed to it as the call
// started, and whether one was passed while the call ran (known once it has returned).
struct LibraryCallMark {
  bool called = false;
  std::uint64_t cancelsPassedBefore = 0;
  bool cutShortByCancel = false;
};

// One request of a gated route on its way through the gate, which takes every step in serve().
class Passage {
 public:
  Passage(GateState& state, const GatedRoute& route, exchange::ResponseWriter& w, exchange::AnswerForm form)
      : state_(state), route_(route), w_(w), form_(form), flag_(state.opEnCurso) {}

  void serve(exchange::Request& r) {
    logging::logger().stamped("%s start", route_.name);
    std::visit(outcomes::Overloaded{
                   [this](const Refusal& refused) { refuse(refused); },
                   [this](const Replay& replay) { answerAgain(replay); },
                   [this](LostAnswer lost) { answerAgain(std::move(lost)); },
                   [this](const Admitted& admitted) { operate(admitted.values); },
               },
               admit(r));
  }

 private:
  Admission admit(exchange::Request& r);
  void readBody(exchange::Request& r);
  Admission admitWithFlag();
  std::optional<Admission> answerForKey();
  void operate(MemberValues values);
  template <class Call>
  void callAndAnswer(Call call, outcomes::OperationId id, MemberValues values);
  std::int32_t callLibrary(ReturningCall call, MemberValues values, LibraryCallMark& mark);
  ResultBuffer callLibrary(ResultCall call, MemberValues values, LibraryCallMark& mark);
  void recordFailure(outcomes::OperationId id, const LibraryCallMark& mark, std::string_view error);
  LibraryCallMark callStarts() const;
  void callReturned(LibraryCallMark& mark) const;
  void refuse(const Refusal& refused);
  void answerAgain(const Replay& replay);
  void answerAgain(LostAnswer lost);
  void releaseForAnswer(std::optional<outcomes::ResendGuard::Pending>& pending);
  std::string bodyOf(outcomes::OperationId id, const outcomes::OperationResult& result) const;
  bool sendRecorded(outcomes::OperationId id, std::string_view body);
  void deliver(outcomes::ResendGuard::Pending& pending, outcomes::ResendGuard::KeptAnswer answer, std::string_view body,
               bool cutShort);

  GateState& state_;
  const GatedRoute& route_;
  exchange::ResponseWriter& w_;
  const exchange::AnswerForm form_;
  BusyFlagHold flag_;
  std::optional<JsonBody> body_;  // nullopt: not read yet, or refused
  bool bodyArrivedWhole_ = true;
  std::optional<RequestKey> key_;
  outcomes::GuardedRequest request_;
};

// The key, the busy flag and the body. A request with a key has its body read before the flag: a
// known key is answered without it.
Admission Passage::admit(exchange::Request& r) {
  const std::optional<std::string_view> key = r.header(exchange::kIdempotencyKeyHeader);
  if (!key) {
    if (!flag_.take()) return busy(route_.name);
    readBody(r);
    return admitWithFlag();
  }
  if (!outcomes::isValidIdempotencyKey(*key)) return refusal(400, refusedKeyAnswer);
  readBody(r);
  if (!body_) return refusal(400, refusedBodyAnswer);
  key_ = RequestKey{*key, state_.fingerprintSecret.fingerprint(route_.operacion, body_->bytes)};
  if (std::optional<Admission> byKey = answerForKey()) return std::move(*byKey);
  if (!flag_.take()) return busy(route_.name);
  // An operation with the same key may have started and ended between that look and the flag.
  if (std::optional<Admission> byKey = answerForKey()) return std::move(*byKey);
  return admitWithFlag();
}

void Passage::readBody(exchange::Request& r) {
  BodyReading reading = readJsonBody(r);
  body_ = std::move(reading.body);
  bodyArrivedWhole_ = reading.arrivedWhole;
}

// With the flag held and the body read: the same request sent again, then the members.
Admission Passage::admitWithFlag() {
  request_ = {route_.operacion, body_ ? std::string_view(body_->bytes) : std::string_view(),
              key_ ? std::optional(key_->key) : std::nullopt};
  // A body that never arrived whole is no request the till made: the answer kept for the one it
  // sends next stays.
  if (!bodyArrivedWhole_) return refusal(400, refusedBodyAnswer);
  // Before the body is judged: a refused request, too, tells the guard that another request came.
  std::optional<LostAnswer> lost = state_.resendGuard.take(request_);
  std::optional<std::vector<std::string_view>> values = memberValues(route_.members, body_);
  if (!values) return refusal(400, refusedBodyAnswer);
  if (lost) return std::move(*lost);
  return Admitted{std::move(*values)};
}

// What the request's key gets from the journal; nullopt when it is served as a new operation.
std::optional<Admission> Passage::answerForKey() {
  const std::optional<outcomes::KeyInJournal> known = state_.journal.keyed(key_->key);
  if (!known) return std::nullopt;
  const std::optional<outcomes::KnownKeyAnswer> answer =
      outcomes::answerForKnownKey(*known, state_.fingerprintSecret, route_.operacion, body_->bytes);
  if (!answer) return std::nullopt;
  switch (*answer) {
    case outcomes::KnownKeyAnswer::replay:
      return replayOf(route_.name, std::get<outcomes::KeyedOperation>(*known));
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

// The start line, then the route's library call and the answer. The start line records the
// request's members, and when it has a key, the key, its fingerprint and the name of the secret that
// keyed it.
void Passage::operate(MemberValues values) {
  std::vector<outcomes::RecordedMember> members;
  members.reserve(values.size() + 3);
  for (std::size_t i = 0; i < values.size(); ++i) members.push_back({route_.members[i], values[i]});
  if (key_) {
    members.push_back({"clave", key_->key});
    members.push_back({outcomes::kFingerprintMember, key_->fingerprint});
    members.push_back({outcomes::kSecretNameMember, state_.fingerprintSecret.name()});
  }
  // Without its start line on the disk, a charged payment could later look never started.
  const outcomes::JournalStart started = state_.journal.start(route_.operacion, members);
  if (!started.id) return refuse(refusal(503, std::string(journalUnwritableAnswer) + started.error));
  std::visit([&](auto call) { callAndAnswer(call, *started.id, values); }, route_.call);
}

// The library call, the flag released with the answer pending, the end line (on the disk before the
// answer's first byte), the answer and its delivery. A failure is recorded as what it leaves of the
// operation, then thrown on.
template <class Call>
void Passage::callAndAnswer(Call call, outcomes::OperationId id, MemberValues values) {
  LibraryCallMark mark;
  try {
    auto returned = callLibrary(call, values, mark);
    std::optional<outcomes::ResendGuard::Pending> pending;
    releaseForAnswer(pending);
    LibraryAnswer answer = answerOf(std::move(returned));
    state_.journal.end(id, answer.result);
    const std::string body = form_ == exchange::AnswerForm::plain ? std::move(answer.body) : jsonOf(id, answer.result);
    deliver(*pending, {id, std::move(answer.result)}, body, mark.cutShortByCancel);
  } catch (const terminal::LibraryError& failure) {
    // The library or its export could not be reached: it was not called, and no answer goes out.
    state_.journal.fail(id, failure.what());
    throw;
  } catch (const std::exception& failure) {
    recordFailure(id, mark, failure.what());
    throw;
  } catch (...) {
    recordFailure(id, mark, "an exception of unknown type");
    throw;
  }
}

std::int32_t Passage::callLibrary(ReturningCall call, MemberValues values, LibraryCallMark& mark) {
  mark = callStarts();
  const std::int32_t returned = call(values);
  callReturned(mark);
  logging::logger().stamped("%s end %d", route_.name, returned);
  return returned;
}

// The library writes its result into a fresh zero-filled buffer.
ResultBuffer Passage::callLibrary(ResultCall call, MemberValues values, LibraryCallMark& mark) {
  ResultBuffer xml = newResultBuffer();
  mark = callStarts();
  call(values, xml.get());
  callReturned(mark);
  logging::logger().stamped("%s end", route_.name);
  return xml;
}

// Once the library was called, what it did is not known.
void Passage::recordFailure(outcomes::OperationId id, const LibraryCallMark& mark, std::string_view error) {
  if (mark.called)
    state_.journal.unknown(id, error);
  else
    state_.journal.fail(id, error);
}

LibraryCallMark Passage::callStarts() const { return {true, state_.cancels.passedToLibrary.load()}; }

// Counted as the call returns, not once the answer is made: a Cancelar that comes after an approval
// must not drop its kept answer, which would charge the same request twice.
void Passage::callReturned(LibraryCallMark& mark) const {
  mark.cutShortByCancel = state_.cancels.passedToLibrary.load() > mark.cancelsPassedBefore;
}

// The one way out of a refused request: the busy flag free again if it held it, then the answer.
void Passage::refuse(const Refusal& refused) {
  flag_.release();
  if (!refused.logLine.empty()) logging::logger().stamped("%s", refused.logLine);
  answerRefusal(form_, w_, refused.text, refused.status);
}

void Passage::answerAgain(const Replay& replay) {
  flag_.release();
  logging::logger().stamped("%s", replay.logLine);
  w_.setHeader(exchange::kReplayedHeader, "true");
  sendRecorded(replay.id, bodyOf(replay.id, replay.result));
}

void Passage::answerAgain(LostAnswer lost) {
  std::optional<outcomes::ResendGuard::Pending> pending;
  releaseForAnswer(pending);
  logging::logger().stamped("%s answer of operation %d sent again: the same request came again", route_.name, lost.id);
  const std::string body = bodyOf(lost.id, lost.result);
  deliver(*pending, std::move(lost), body, false);
}

// The busy flag released, with the answer to come pending first: the same request sent again
// meanwhile waits for it instead of starting a second operation.
void Passage::releaseForAnswer(std::optional<outcomes::ResendGuard::Pending>& pending) {
  pending.emplace(state_.resendGuard, request_);
  flag_.release();
}

// An operation's answer in the request's form, made from what it ended with.
std::string Passage::bodyOf(outcomes::OperationId id, const outcomes::OperationResult& result) const {
  return form_ == exchange::AnswerForm::plain ? plainBodyOf(result) : jsonOf(id, result);
}

// Sends an operation's answer (200); whether it reached its client goes into the journal.
bool Passage::sendRecorded(outcomes::OperationId id, std::string_view body) {
  answerIn(form_, w_, body, 200);
  const bool reached = w_.deliver();
  state_.journal.delivered(id, reached);
  return reached;
}

// Sends an answer and learns whether it reached its client; the guard keeps one that did not for
// the same request sent again.
void Passage::deliver(outcomes::ResendGuard::Pending& pending, outcomes::ResendGuard::KeptAnswer answer,
                      std::string_view body, bool cutShort) {
  const bool reached = sendRecorded(answer.id, body);
  if (!reached) logging::logger().stamped("%s answer not delivered (operation %d)", route_.name, answer.id);
  pending.settle(std::move(answer), reached, cutShort);
}

}  // namespace

void gated(GateState& state, const GatedRoute& route, exchange::ResponseWriter& w, exchange::Request& r) {
  Passage(state, route, w, answerFormOf(r)).serve(r);
}

}  // namespace operations
