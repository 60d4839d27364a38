#include "operations/operations.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/header_names.hpp"
#include "exchange/response.hpp"
#include "exchange/url.hpp"
#include "log/logger.hpp"
#include "operations/body_reader.hpp"
#include "operations/busy_flag.hpp"
#include "operations/result_body.hpp"
#include "operations/trim.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/idempotency.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/resend_guard.hpp"
#include "terminal/binding.hpp"
#include "terminal/library.hpp"

namespace operations {

std::atomic<bool> opEnCurso{false};

namespace {

constexpr std::string_view busyAnswer = "Ocupado: operaci\xC3\xB3n ya en curso";
constexpr std::string_view refusedBodyAnswer = "Incorrect body";
constexpr std::string_view journalUnwritableAnswer = "operaciones.jsonl no se puede escribir: ";
constexpr std::string_view refusedKeyAnswer = "Incorrect Idempotency-Key";
constexpr std::string_view keyRunningAnswer = "Operaci\xC3\xB3n con esta Idempotency-Key en curso";
constexpr std::string_view keyInterruptedAnswer =
    "Operaci\xC3\xB3n con esta Idempotency-Key interrumpida: compruebe el terminal";
constexpr std::string_view keyOtherRequestAnswer = "Idempotency-Key usada con otra petici\xC3\xB3n";
constexpr std::string_view keyJournalUnreadableAnswer =
    "operaciones.jsonl no se puede leer: reintente con la misma Idempotency-Key";
constexpr auto resultCapacity = static_cast<std::int32_t>(resultBufferUnits);

// The busy flag as held by the gated request that took it with one test-and-set. Released exactly
// once: by release(), or when the request ends in any other way (a library call that throws).
class BusyFlagHold {
 public:
  BusyFlagHold() : held_(!opEnCurso.exchange(true)) {
    // The result window closer waits, doing nothing, until an operation starts.
    if (held_) opEnCurso.notify_all();
  }
  ~BusyFlagHold() { release(); }
  BusyFlagHold(const BusyFlagHold&) = delete;
  BusyFlagHold& operator=(const BusyFlagHold&) = delete;

  bool held() const { return held_; }
  void release() {
    if (!held_) return;
    held_ = false;
    opEnCurso.store(false);
  }

 private:
  bool held_;
};

// The members a gated route reads, by name in the order it reads them, and their values.
template <std::size_t Count>
using MemberNames = std::array<std::string_view, Count>;
template <std::size_t Count>
using MemberValues = std::array<std::string_view, Count>;

// Each member's value, trimmed; absent and null members are empty.
template <std::size_t Count>
MemberValues<Count> readMembers(const BodyMembers& vars, const MemberNames<Count>& names) {
  MemberValues<Count> values;
  for (std::size_t i = 0; i < Count; ++i) {
    auto found = vars.find(names[i]);
    values[i] = found == vars.end() ? std::string_view() : trimWhiteSpace(found->second);
  }
  return values;
}

// A zero character cannot reach a C library inside a text: it would end the text early, or (passed
// as a null pointer) crash a library that does not expect one.
template <std::size_t Count>
bool holdsZeroCharacter(const MemberValues<Count>& values) {
  return std::any_of(values.begin(), values.end(),
                     [](std::string_view value) { return value.find('\0') != std::string_view::npos; });
}

// Cancelar requests whose library call has returned, so that an operation can tell whether one
// reached the library while it was there.
std::atomic<std::uint64_t> cancelsReached{0};

// Sends an operation's answer; whether it reached its client goes into the journal.
bool sendRecorded(exchange::ResponseWriter& w, outcomes::OperationId id, int status, std::string_view body) {
  exchange::ResponseWithJSON(w, body, status);
  const bool reached = w.deliver();
  outcomes::journal().delivered(id, reached);
  return reached;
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
std::unique_ptr<outcomes::ResendGuard::Pending> releaseForAnswer(BusyFlagHold& flag, std::string_view operacion,
                                                       std::string_view requestBody) {
  auto pending = std::make_unique<outcomes::ResendGuard::Pending>(outcomes::resendGuard(), operacion, requestBody);
  flag.release();
  return pending;
}

// One gated operation as the journal and the resend guard see it, from its start line on.
class RecordedOperation {
 public:
  RecordedOperation(std::string_view name, std::string_view operacion, std::string_view requestBody, outcomes::OperationId id)
      : name_(name), operacion_(operacion), requestBody_(requestBody), id_(id) {}

  // The library or its export could not be reached: it was not called, and no answer goes out.
  void libraryNotCalled(std::string_view error) { outcomes::journal().fail(id_, error); }
  // Any other failure on the way: after the library call, what the library did is not known.
  void failed(std::string_view error) {
    if (libraryCalled_)
      outcomes::journal().unknown(id_, error);
    else
      outcomes::journal().fail(id_, error);
  }

  // Just before the library call: from now on a failure leaves the outcome unknown. Notes the
  // Cancelar requests so far.
  void callingLibrary() {
    libraryCalled_ = true;
    cancelsBefore_ = cancelsReached.load();
  }
  // Whether a Cancelar reached the library during the call.
  bool cutShortByCancel() const { return cancelsReached.load() != cancelsBefore_; }

  // The busy flag released, the answer pending until its delivery is known.
  void release(BusyFlagHold& flag) { pending_ = releaseForAnswer(flag, operacion_, requestBody_); }

  // Records the end, on the disk before the first byte of the answer, then answers.
  void answer(exchange::ResponseWriter& w, int status, std::string body, const outcomes::OperationResult& result) {
    outcomes::journal().end(id_, result);
    deliver(name_, w, *pending_, {id_, status, std::move(body)}, cutShortByCancel());
  }

 private:
  std::string_view name_;
  std::string_view operacion_;
  std::string_view requestBody_;
  outcomes::OperationId id_;
  bool libraryCalled_ = false;
  std::uint64_t cancelsBefore_ = 0;
  std::unique_ptr<outcomes::ResendGuard::Pending> pending_;
};

// The same request again after its answer was lost: that answer, not a second operation.
void answerAgain(std::string_view name, std::string_view operacion, std::string_view requestBody, BusyFlagHold& flag,
                 exchange::ResponseWriter& w, outcomes::ResendGuard::KeptAnswer answer) {
  const std::unique_ptr<outcomes::ResendGuard::Pending> pending = releaseForAnswer(flag, operacion, requestBody);
  logging::logger().stamped("%s answer of operation %d sent again: the same request came again", name, answer.id);
  deliver(name, w, *pending, std::move(answer), false);
}

// The stored answer of the operation a request's key names, again; the journal records its delivery.
void replayStored(std::string_view name, const outcomes::KeyedOperation& known, exchange::ResponseWriter& w) {
  logging::logger().stamped("%s answer of operation %d sent again: its Idempotency-Key came again", name, known.id);
  w.setHeader(exchange::kReplayedHeader, "true");
  // The body as the first answer had it: the UTF-16LE result, or the start's return value.
  const outcomes::OperationResult& result = std::get<outcomes::KeyedOperation::Answered>(known.state).result;
  const std::int32_t* retorno = std::get_if<std::int32_t>(&result);
  sendRecorded(w, known.id, 200, retorno ? std::to_string(*retorno) : resultBodyOfText(std::get<std::string>(result)));
}

// What a request's key gets from the journal, with the operation it names; nullopt when the request
// is served as a new operation.
struct KeyAnswer {
  outcomes::KnownKeyAnswer answer;
  outcomes::KeyInJournal known;
};

std::optional<KeyAnswer> answerForKey(std::string_view key, std::string_view fingerprint) {
  std::optional<outcomes::KeyInJournal> known = outcomes::journal().keyed(key);
  if (!known) return std::nullopt;
  const std::optional<outcomes::KnownKeyAnswer> answer = outcomes::answerForKnownKey(*known, fingerprint);
  if (!answer) return std::nullopt;
  return KeyAnswer{*answer, std::move(*known)};
}

void answerByKey(std::string_view name, const KeyAnswer& byKey, exchange::ResponseWriter& w) {
  switch (byKey.answer) {
    case outcomes::KnownKeyAnswer::replay:
      replayStored(name, std::get<outcomes::KeyedOperation>(byKey.known), w);
      return;
    case outcomes::KnownKeyAnswer::running:
      exchange::ResponseWithJSON(w, keyRunningAnswer, 409);
      return;
    case outcomes::KnownKeyAnswer::checkTerminal:
      exchange::ResponseWithJSON(w, keyInterruptedAnswer, 409);
      return;
    case outcomes::KnownKeyAnswer::otherRequest:
      exchange::ResponseWithJSON(w, keyOtherRequestAnswer, 422);
      return;
    case outcomes::KnownKeyAnswer::unreadable:
      exchange::ResponseWithJSON(w, keyJournalUnreadableAnswer, 503);
      return;
  }
}

// The members the start line records: the request's, and its key and fingerprint when it has one.
template <std::size_t Count>
std::vector<outcomes::RecordedMember> recordedMembers(const MemberNames<Count>& names, const MemberValues<Count>& values,
                                            std::optional<std::string_view> key, std::string_view fingerprint) {
  std::vector<outcomes::RecordedMember> members;
  for (std::size_t i = 0; i < Count; ++i) members.push_back({names[i], values[i]});
  if (key) {
    members.push_back({"clave", *key});
    members.push_back({"huella", fingerprint});
  }
  return members;
}

// The steps every gated handler shares: entry line, a request's key, gate, body and members, a
// request sent again. The operation gets the trimmed values of the members it reads, the held flag
// and its record; it releases the flag through its record before it answers. A request with a key
// has its body read before the gate: a known key is answered without it.
template <std::size_t Count, class Operation>
void gated(std::string_view name, std::string_view operacion, const MemberNames<Count>& names,
           exchange::ResponseWriter& w, exchange::Request& r, Operation&& operation) {
  logging::Logger& log = logging::logger();
  log.stamped("%s start", name);
  const std::optional<std::string_view> key = r.header(exchange::kIdempotencyKeyHeader);
  std::optional<JsonBody> body;
  std::string fingerprint;
  if (key) {
    if (!outcomes::isValidIdempotencyKey(*key)) {
      exchange::ResponseWithJSON(w, refusedKeyAnswer, 400);
      return;
    }
    body = readJsonBody(r);
    if (!body) {
      exchange::ResponseWithJSON(w, refusedBodyAnswer, 400);
      return;
    }
    fingerprint = outcomes::requestFingerprint(operacion, body->bytes);
    // A known key is answered at once and without the busy flag.
    if (const std::optional<KeyAnswer> byKey = answerForKey(*key, fingerprint)) {
      answerByKey(name, *byKey, w);
      return;
    }
  }
  BusyFlagHold flag;
  if (!flag.held()) {
    log.stamped("%s busy", name);
    exchange::ResponseWithJSON(w, busyAnswer, 429);
    return;
  }
  // An operation with the same key may have started and ended between that look and the flag.
  if (const std::optional<KeyAnswer> byKey = key ? answerForKey(*key, fingerprint) : std::nullopt) {
    flag.release();
    answerByKey(name, *byKey, w);
    return;
  }
  if (!key) body = readJsonBody(r);
  const std::string_view requestBody = body ? std::string_view(body->bytes) : std::string_view();
  std::optional<outcomes::ResendGuard::KeptAnswer> lost = outcomes::resendGuard().take(operacion, requestBody);
  const MemberValues<Count> values = body ? readMembers(body->members, names) : MemberValues<Count>{};
  if (!body || holdsZeroCharacter(values)) {
    flag.release();
    exchange::ResponseWithJSON(w, refusedBodyAnswer, 400);
    return;
  }
  if (lost) {
    answerAgain(name, operacion, requestBody, flag, w, std::move(*lost));
    return;
  }
  // Without its start line on the disk, a charged payment could later look never started.
  const outcomes::JournalStart started = outcomes::journal().start(operacion, recordedMembers(names, values, key, fingerprint));
  if (!started.id) {
    flag.release();
    exchange::ResponseWithJSON(w, std::string(journalUnwritableAnswer) + started.error, 503);
    return;
  }
  RecordedOperation record(name, operacion, requestBody, *started.id);
  try {
    operation(values, flag, record);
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

struct FreeResultBuffer {
  void operator()(std::uint16_t* units) const { std::free(units); }
};
using ResultBuffer = std::unique_ptr<std::uint16_t[], FreeResultBuffer>;

// calloc takes a block this large straight from the system as zero pages, so only the pages the
// library writes are ever touched; zeroing it ourselves would touch all 1 MiB on every payment.
ResultBuffer newResultBuffer() {
  auto* units = static_cast<std::uint16_t*>(std::calloc(resultBufferUnits, sizeof(std::uint16_t)));
  if (units == nullptr) throw std::bad_alloc();
  return ResultBuffer(units);
}

// Converts the library's result (UTF-16LE up to its first zero unit), logs it and answers with it.
void zelkaJsonResponse(exchange::ResponseWriter& w, std::span<const std::uint16_t> xml, RecordedOperation& record) {
  std::string body = resultBody(xml.data(), xml.size());
  logging::logger().stamped("zelkaJsonResponse %s", body);
  std::string text = resultText(body);
  record.answer(w, 200, std::move(body), std::move(text));
}

// A payment or refund: the library writes its result into a fresh zero-filled buffer, which is
// converted and answered once the flag is free again.
template <std::size_t Count, class LibraryCall>
void withResultBuffer(std::string_view name, std::string_view operacion, const MemberNames<Count>& names,
                      exchange::ResponseWriter& w, exchange::Request& r, LibraryCall&& call) {
  gated(name, operacion, names, w, r,
        [&](const MemberValues<Count>& values, BusyFlagHold& flag, RecordedOperation& record) {
          ResultBuffer xml = newResultBuffer();
          record.callingLibrary();
          call(values, xml.get());
          logging::logger().stamped("%s end", name);
          record.release(flag);
          zelkaJsonResponse(w, std::span<const std::uint16_t>(xml.get(), resultBufferUnits), record);
        });
}

}  // namespace

void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<5> names = {"comercio", "terminal", "firma", "puerto", "version"};
  gated("zelkaInit", "Init", names, w, r, [&](const MemberValues<5>& v, BusyFlagHold& flag, RecordedOperation& record) {
    record.callingLibrary();
    terminal::_fnDllParaZelkaLatente();
    const std::int32_t ret = terminal::fnDllIniZelkaLatente(v[0], v[1], v[2], v[3], v[4]);
    logging::logger().stamped("zelkaInit end %d", ret);
    record.release(flag);
    record.answer(w, 200, std::to_string(ret), ret);
  });
}

void zelkaStop(exchange::ResponseWriter& w, exchange::Request&) {
  logging::logger().stamped("zelkaStop start");
  const std::int32_t ret = terminal::_fnDllParaZelkaLatente();
  logging::logger().stamped("zelkaStop end %d", ret);
  exchange::ResponseWithJSON(w, std::to_string(ret), 200);
}

void zelkaPago(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<2> names = {"importe", "numero"};
  withResultBuffer("zelkaPago", "Pago", names, w, r, [](const MemberValues<2>& v, std::uint16_t* xml) {
    terminal::fnDllOperPinPad(v[0], v[1], "PAGO", xml, resultCapacity);
  });
}

void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request&) {
  const std::int32_t ret = terminal::_fnDllCancelaOperPinPad();
  cancelsReached.fetch_add(1);
  exchange::ResponseWithJSON(w, std::to_string(ret), 200);
}

void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<4> names = {"numpedido", "rtsoriginal", "importe", "numero"};
  withResultBuffer("zelkaDevolucion", "Devolucion", names, w, r, [](const MemberValues<4>& v, std::uint16_t* xml) {
    terminal::fnDllOperComContable(v[0], v[1], v[2], v[3], "DEVOLUCION", xml, resultCapacity);
  });
}

void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<4> names = {"terminal", "numpedido", "importe", "numero"};
  withResultBuffer("zelkaDevolucionTerminal", "Devolucionterminal", names, w, r,
                   [](const MemberValues<4>& v, std::uint16_t* xml) {
                     terminal::fnDllOperComContableTerminal(v[0], v[1], v[2], v[3], "DEVOLUCION", xml,
                                                            resultCapacity);
                   });
}

void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<3> names = {"numpedido", "importe", "numero"};
  withResultBuffer("zelkaDevolucionTarjeta", "Devoluciontarjeta", names, w, r,
                   [](const MemberValues<3>& v, std::uint16_t* xml) {
                     terminal::fnDllComContableTrj(v[0], v[1], v[2], xml, resultCapacity);
                   });
}

void zelkaOperacion(exchange::ResponseWriter& w, exchange::Request& r) {
  const exchange::QueryValue numero = exchange::queryValue(r.rawQuery(), "numero");
  const exchange::QueryValue clave = exchange::queryValue(r.rawQuery(), "clave");
  if (numero.malformed || clave.malformed) {
    exchange::answerJsonText(w, numero.malformed ? R"({"error":"numero mal codificado"})" : R"({"error":"clave mal codificada"})",
                             400);
    return;
  }
  const std::optional<std::string> found =
      clave.present ? outcomes::journal().lookupByClave(clave.value)
                    : outcomes::journal().lookup(numero.present ? std::optional<std::string_view>(trimWhiteSpace(numero.value))
                                                      : std::nullopt);
  if (found)
    exchange::answerJsonText(w, *found, 200);
  else
    exchange::answerJsonText(w, "{\"error\":\"operaci\xC3\xB3n no encontrada\"}", 404);
}

}  // namespace operations
