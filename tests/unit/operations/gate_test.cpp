// The gate against a fake payment library: the busy flag, the body and its members, the
// Idempotency-Key, the same request sent again, a Cancelar at the library, the journal's lines, the
// log lines and answers of every step.
#include "operations/gate.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fake_exchange.hpp"
#include "fake_library.hpp"
#include "memory_journal_store.hpp"
#include "operations/handlers.hpp"
#include "operations/result_body.hpp"
#include "operations_fixture.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/resend_guard.hpp"
#include "terminal/library.hpp"

namespace {

using namespace std::string_literals;
using terminal::Word;
using testoperations::bodyRequest;
using testoperations::gatedRoutes;
using testoperations::Handler;
using testoperations::JournalOnMemoryFiles;
using testoperations::RecordedAnswer;
using testoperations::secretOf;
using testoperations::Texts;

const std::string kBusy = "Ocupado: operaci\xC3\xB3n ya en curso";
const std::string kOtherRequest =
    "Idempotency-Key already used with another request: the same key needs the same body bytes (a body serialised "
    "again, with its members in another order, is other bytes); send the first request's bytes again, or a new "
    "request with a new key";

// A payment sent again: its answer's status, and how often it reached the PIN pad (0 when a kept
// answer served it).
struct SentAgain {
  int status;
  int payments;
};

class GateTest : public testoperations::OperationsFixture {
 protected:
  SentAgain paymentSentAgain(std::string_view body) {
    int payments = 0;
    {
      fake::Library& library = fake::library("dllZelkaLatente.dll");
      std::lock_guard hold(fake::lock());
      library.bodies["fnDllOperPinPad"] = [&payments](std::span<const Word>) { return ++payments, 0; };
    }
    fake::ScriptedRequest request = bodyRequest(body);
    RecordedAnswer again = answer();
    handlers_.zelkaPago(again, request);
    return {again.status, payments};
  }
};

TEST_F(GateTest, BusyGateAnswers429WithoutReadingTheBodyAndLeavesTheFlagToItsHolder) {
  for (const auto& [name, handler] : gatedRoutes) {
    log_.clear();
    gate_.opEnCurso.tryTake();
    fake::ScriptedRequest request = bodyRequest("{\"importe\": 1");
    RecordedAnswer response = answer();
    serve(handler, response, request);
    EXPECT_EQ(response.status, 429) << name;
    EXPECT_EQ(response.body, kBusy) << name;
    EXPECT_EQ(request.reads, 0) << name;
    EXPECT_TRUE(gate_.opEnCurso.isTaken()) << name;
    EXPECT_EQ(logLines(), std::string(name) + " start|" + name + " busy|");
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(GateTest, RefusedBodyReleasesTheFlagWithoutCallingTheLibrary) {
  for (const auto& [name, handler] : gatedRoutes) {
    for (const char* body : {"", "{\"importe\": 12}", "[]", "{\"a\":\"b\"", "\xEF\xBB\xBFnull"}) {
      log_.clear();
      fake::ScriptedRequest request = bodyRequest(body);
      RecordedAnswer response = answer();
      serve(handler, response, request);
      EXPECT_EQ(response.status, 400) << name << " " << body;
      EXPECT_EQ(response.body, "Incorrect body") << name;
      EXPECT_FALSE(response.flagTakenWhenAnswered) << name;
      EXPECT_FALSE(gate_.opEnCurso.isTaken()) << name;
      EXPECT_EQ(logLines(), std::string(name) + " start|") << name;
    }
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(GateTest, FailingLibraryCallReleasesTheFlagAndThrowsWithoutAnEndLine) {
  {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    for (auto& [name, body] : library.bodies)
      body = [](std::span<const Word>) -> std::int32_t { throw terminal::LibraryError("library gone"); };
  }
  for (const auto& [name, handler] : gatedRoutes) {
    log_.clear();
    fake::ScriptedRequest request = bodyRequest("{}");
    RecordedAnswer response = answer();
    EXPECT_THROW(serve(handler, response, request), terminal::LibraryError) << name;
    EXPECT_EQ(response.status, 0) << name;
    EXPECT_FALSE(gate_.opEnCurso.isTaken()) << name;
    EXPECT_EQ(logLines(), std::string(name) + " start|") << name;
  }
}

TEST_F(GateTest, ZeroCharacterInAReadMemberRefusesTheBodyBeforeAnyLibraryCall) {
  const std::pair<const char*, Handler> cases[] = {
      {"firma", &operations::Handlers::zelkaInit},           {"version", &operations::Handlers::zelkaInit},
      {"importe", &operations::Handlers::zelkaPago},         {"rtsoriginal", &operations::Handlers::zelkaDevolucion},
      {"terminal", &operations::Handlers::zelkaDevolucionTerminal}, {"numpedido", &operations::Handlers::zelkaDevolucionTarjeta},
  };
  for (const auto& [member, handler] : cases) {
    fake::ScriptedRequest request = bodyRequest("{\""s + member + R"(":" 1\u00002 "})");
    RecordedAnswer response = answer();
    serve(handler, response, request);
    EXPECT_EQ(response.status, 400) << member;
    EXPECT_EQ(response.body, "Incorrect body") << member;
    EXPECT_FALSE(response.flagTakenWhenAnswered) << member;
    EXPECT_FALSE(gate_.opEnCurso.isTaken()) << member;
  }
  EXPECT_TRUE(calls_.empty());

  // A member the route does not read never reaches the library: it is ignored as before.
  fake::ScriptedRequest request = bodyRequest(R"({"importe":"1","numpedido":"\u0000"})");
  RecordedAnswer response = answer();
  handlers_.zelkaPago(response, request);
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].texts, (Texts{"1", "", "PAGO"}));
}

TEST_F(GateTest, ResultConversionAnswersAndLogsTheUtf16Bytes) {
  struct Case {
    std::vector<std::uint16_t> units;
    std::string body;
  } cases[] = {
      {{}, ""s},
      {{0, 'a'}, ""s},
      {{'A', 0xD800, 'B'}, "A\0\xFD\xFF\xFD\xFF\xFD\xFF" "B\0"s},
      {{0xFEFF, 0xD83D, 0xDE00}, "\xFF\xFE\x3D\xD8\x00\xDE"s},
  };
  for (const Case& c : cases) {
    result_ = c.units;
    log_.clear();
    fake::ScriptedRequest request = bodyRequest("{}");
    RecordedAnswer response = answer();
    handlers_.zelkaPago(response, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_NE(log_.find(" zelkaJsonResponse " + c.body + "\n\n"), std::string::npos);
  }
}

TEST_F(GateTest, GatedRequestsMeanwhileGet429UntilTheRunningOneReturns) {
  fake::HeldExport payment;
  {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies["fnDllOperPinPad"] = payment.body();
  }
  auto paymentCall = std::async(std::launch::async, [this] {
    fake::ScriptedRequest request = bodyRequest("{}");
    RecordedAnswer response = answer();
    handlers_.zelkaPago(response, request);
    return response.status;
  });
  ASSERT_TRUE(payment.waitUntilEntered());
  for (const auto& [name, handler] : gatedRoutes) {
    fake::ScriptedRequest request = bodyRequest("{}");
    RecordedAnswer response = answer();
    serve(handler, response, request);
    EXPECT_EQ(response.status, 429) << name;
  }
  payment.release();
  EXPECT_EQ(paymentCall.get(), 200);
  EXPECT_FALSE(gate_.opEnCurso.isTaken());
}

// A payment whose answer did not reach its client, and the same request sent again the moment the
// busy flag is free, before the server knows the answer was lost: the second request waits for that
// answer instead of paying a second time.
TEST_F(GateTest, TheSameRequestSentWhileTheAnswerGoesOutGetsThatAnswerNotASecondPayment) {
  const std::string body = R"({"importe":"12.50","numero":"F-1"})";
  std::promise<void> waiting;
  bool told = false;
  gate_.resendGuard.useTime(outcomes::ResendGuard::Clock::now,
                                    [&](std::unique_lock<std::mutex>& hold, std::condition_variable& settled,
                                        outcomes::ResendGuard::Clock::time_point deadline) {
                                      if (!std::exchange(told, true)) waiting.set_value();
                                      settled.wait_until(hold, deadline);
                                    });
  std::future<RecordedAnswer> resent;
  RecordedAnswer first = answer();
  first.reachesClient = false;
  first.onStatus = [&] {
    resent = std::async(std::launch::async, [&] {
      fake::ScriptedRequest request = bodyRequest(body);
      RecordedAnswer again = answer();
      handlers_.zelkaPago(again, request);
      return again;
    });
    waiting.get_future().wait_for(std::chrono::seconds(2));
  };
  fake::ScriptedRequest request = bodyRequest(body);
  handlers_.zelkaPago(first, request);
  ASSERT_TRUE(resent.valid());
  const RecordedAnswer again = resent.get();
  EXPECT_EQ(calls_.size(), 1u) << "one payment at the library";
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_NE(log_.find("zelkaPago answer of operation"), std::string::npos) << log_;
}

// After "abort, then Cancelar" the cashier sends the payment again: it reaches the PIN pad again,
// while a payment that nobody cancelled keeps its lost answer for the same request.
TEST_F(GateTest, APaymentThatACancelarCutShortDoesNotKeepItsLostAnswer) {
  const std::string body = R"({"importe":"12.50","numero":"F-2"})";
  for (const bool cancelled : {false, true}) {
    fake::HeldExport payment;
    {
      fake::Library& library = fake::library("dllZelkaLatente.dll");
      std::lock_guard hold(fake::lock());
      library.bodies["fnDllOperPinPad"] = payment.body();
    }
    auto lost = std::async(std::launch::async, [&] {
      fake::ScriptedRequest request = bodyRequest(body);
      RecordedAnswer response = answer();
      response.reachesClient = false;
      handlers_.zelkaPago(response, request);
    });
    ASSERT_TRUE(payment.waitUntilEntered());
    if (cancelled) {
      fake::ScriptedRequest cancel(fake::pieces("", 1), "POST", "/ZELKA/Cancelar");
      RecordedAnswer cancelAnswer = answer();
      handlers_.zelkaCancelar(cancelAnswer, cancel);
    }
    payment.release();
    lost.get();
    const SentAgain again = paymentSentAgain(body);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.payments, cancelled ? 1 : 0) << (cancelled ? "cancelled: the PIN pad again" : "not cancelled: the kept answer");
  }
}

// A payment whose answer was lost, then another request without a key, then the same payment sent
// again. A request whose body never arrived whole (its client closed part way, its read failed) is
// none of the till's and leaves the kept answer for the resend; one whose whole body is refused is
// another request, and the resend reaches the PIN pad again.
TEST_F(GateTest, OnlyARequestWhoseBodyArrivedWholeDropsTheKeptAnswer) {
  const struct {
    const char* name;
    std::string body;
    bool failAtEnd;
    bool cutShort;
    int payments;  // of the payment sent again
  } cases[] = {
      {"read failed part way", R"({"importe":"12.)", true, false, 0},
      {"client closed after the value", R"({"importe":"12.50","numero":"F-4"})", false, true, 0},
      {"whole and refused", R"({"importe":12.50})", false, false, 1},
  };
  for (const auto& c : cases) {
    {
      fake::Library& library = fake::library("dllZelkaLatente.dll");
      std::lock_guard hold(fake::lock());
      library.bodies["fnDllOperPinPad"] = [](std::span<const Word>) { return 0; };
    }
    const std::string body = R"({"importe":"12.50","numero":"F-4-)"s + c.name + "\"}";
    fake::ScriptedRequest first = bodyRequest(body);
    RecordedAnswer lost = answer();
    lost.reachesClient = false;
    handlers_.zelkaPago(lost, first);
    fake::ScriptedRequest between({c.body});
    between.failAtEnd = c.failAtEnd;
    between.cutShort = c.cutShort;
    RecordedAnswer refused = answer();
    handlers_.zelkaPago(refused, between);
    EXPECT_EQ(refused.status, 400) << c.name;
    const SentAgain again = paymentSentAgain(body);
    EXPECT_EQ(again.status, 200) << c.name;
    EXPECT_EQ(again.payments, c.payments) << c.name;
  }
}

// A payment is cut short only by a Cancelar passed to the library while its own call ran, however
// late that cancel comes back: the cashier's "abort, Cancelar, pay again" must reach the PIN pad
// again. A Cancelar still at the library from before (sent for an earlier payment), or passed once
// the call had returned (while its end line was written), cut nothing short: dropping that
// payment's lost answer would charge the same request twice.
TEST_F(GateTest, OnlyACancelarPassedWhileThePaymentsCallRanLeavesNoLostAnswerKept) {
  const std::string body = R"({"importe":"12.50","numero":"F-3"})";
  enum class Order {
    backBeforeThePaymentEnds,
    backAfterThePaymentEnds,
    passedBeforeThePaymentBackAfter,
    overBefore,
    passedWhileTheEndLineIsWritten,
  };
  struct Case {
    const char* what;
    Order order;
    int paymentsAgain;
  } const cases[] = {
      {"the cancel comes back before the payment", Order::backBeforeThePaymentEnds, 1},
      {"the cancel comes back after the payment", Order::backAfterThePaymentEnds, 1},
      {"the cancel was passed before the payment and comes back after it", Order::passedBeforeThePaymentBackAfter, 0},
      {"the cancel came and went before the payment", Order::overBefore, 0},
      {"the cancel was passed after the payment returned, while its end line was written",
       Order::passedWhileTheEndLineIsWritten, 0},
  };
  const auto sendCancel = [this] {
    fake::ScriptedRequest cancel(fake::pieces("", 1), "POST", "/ZELKA/Cancelar");
    RecordedAnswer cancelAnswer = answer();
    handlers_.zelkaCancelar(cancelAnswer, cancel);
  };
  for (const Case& c : cases) {
    const std::uint64_t cancelsBefore = gate_.cancels.passedToLibrary.load();
    testjournal::MemoryFiles files;
    JournalOnMemoryFiles journal(journal_, files);
    fake::HeldExport payment;
    fake::HeldExport cancel;
    {
      fake::Library& library = fake::library("dllZelkaLatente.dll");
      std::lock_guard hold(fake::lock());
      library.bodies["fnDllOperPinPad"] = payment.body();
      library.bodies["fnDllCancelaOperPinPad"] = cancel.body();
    }
    std::future<void> cancelled;
    if (c.order == Order::overBefore || c.order == Order::passedWhileTheEndLineIsWritten) cancel.release();
    if (c.order == Order::overBefore) sendCancel();
    if (c.order == Order::passedWhileTheEndLineIsWritten)
      files.beforeWrite = [&](std::string_view bytes) {
        if (bytes.find("\"fin\"") != std::string_view::npos) sendCancel();
      };
    if (c.order == Order::passedBeforeThePaymentBackAfter) {
      cancelled = std::async(std::launch::async, sendCancel);
      ASSERT_TRUE(cancel.waitUntilEntered()) << c.what;
    }
    auto lost = std::async(std::launch::async, [&] {
      fake::ScriptedRequest request = bodyRequest(body);
      RecordedAnswer response = answer();
      response.reachesClient = false;
      handlers_.zelkaPago(response, request);
    });
    ASSERT_TRUE(payment.waitUntilEntered()) << c.what;
    if (c.order == Order::backBeforeThePaymentEnds || c.order == Order::backAfterThePaymentEnds) {
      cancelled = std::async(std::launch::async, sendCancel);
      ASSERT_TRUE(cancel.waitUntilEntered()) << c.what;
    }
    if (c.order == Order::backBeforeThePaymentEnds) {
      cancel.release();
      cancelled.get();
    }
    payment.release();
    lost.get();
    files.beforeWrite = nullptr;
    if (cancelled.valid()) {
      cancel.release();
      cancelled.get();
    }
    EXPECT_EQ(gate_.cancels.passedToLibrary.load(), cancelsBefore + 1) << c.what;
    const SentAgain again = paymentSentAgain(body);
    EXPECT_EQ(again.status, 200) << c.what;
    EXPECT_EQ(again.payments, c.paymentsAgain) << c.what;
  }
}

// Without its start line on the disk, a payment that was charged would later look never started:
// such an operation is refused before the library is called.
TEST_F(GateTest, AStartLineThatCannotBeWrittenRefusesTheOperationWith503BeforeTheLibrary) {
  for (const auto& [name, handler] : gatedRoutes) {
    testjournal::MemoryFiles files;
    JournalOnMemoryFiles journal(journal_, files);
    files.failEveryWrite();
    calls_.clear();
    fake::ScriptedRequest request = bodyRequest(R"({"importe":"1.00","numero":"F-9"})");
    RecordedAnswer response = answer();
    serve(handler, response, request);
    EXPECT_EQ(response.status, 503) << name;
    EXPECT_EQ(response.body, "operaciones.jsonl no se puede escribir: disk full") << name;
    EXPECT_TRUE(calls_.empty()) << name;
    EXPECT_FALSE(gate_.opEnCurso.isTaken()) << name;
  }
}

// The payment happened, so its answer goes out also when its end line cannot be written; the same
// request sent again meanwhile gets that answer (the kept one, or the outcome the journal holds in
// memory), never a second payment, and the end line reaches the disk once the file can be written.
TEST_F(GateTest, AnAnswerWhoseEndLineCannotBeWrittenGoesOutAndItsResendIsNotChargedAgain) {
  const std::string body = R"({"importe":"3.00","numero":"F-7"})";
  struct Case {
    const char* what;
    std::optional<std::string> key;
    bool firstAnswerReached;
  } const cases[] = {
      {"no key, the answer lost", std::nullopt, false},
      {"a key, the answer lost", "k-31", false},
      {"a key, the answer delivered", "k-32", true},
  };
  for (const Case& c : cases) {
    testjournal::MemoryFiles files;
    JournalOnMemoryFiles journal(journal_, files);
    int payments = 0;
    {
      fake::Library& library = fake::library("dllZelkaLatente.dll");
      std::lock_guard hold(fake::lock());
      library.bodies["fnDllOperPinPad"] = [&](std::span<const Word>) { return files.failEveryWrite(), ++payments, 0; };
    }
    const auto pay = [&](bool reaches) {
      fake::ScriptedRequest request = bodyRequest(body);
      if (c.key) request.headers["Idempotency-Key"] = *c.key;
      RecordedAnswer response = answer();
      response.reachesClient = reaches;
      handlers_.zelkaPago(response, request);
      return response;
    };
    const RecordedAnswer first = pay(c.firstAnswerReached);
    EXPECT_EQ(first.status, 200) << c.what;
    EXPECT_EQ(journal_.unwrittenEnds().size(), 1u) << c.what;
    const RecordedAnswer again = pay(true);
    EXPECT_EQ(again.status, 200) << c.what;
    EXPECT_EQ(again.body, first.body) << c.what;
    EXPECT_EQ(payments, 1) << c.what;
    files.failingWrites = 0;
    EXPECT_TRUE(journal_.writeKeptEnds()) << c.what;
    EXPECT_NE(files.current.find(R"("fin")"), std::string::npos) << c.what;
  }
}

// Once the library was called, a failure leaves what it did unknown, whatever was thrown; a library
// that could not be reached was not called.
TEST_F(GateTest, AFailureAfterTheLibraryCallEndsTheRecordAsUnknownWhateverWasThrown) {
  struct Case {
    const char* what;
    std::function<std::int32_t()> failure;
    const char* estado;
    const char* error;
  } const cases[] = {
      {"a standard exception", [] () -> std::int32_t { throw std::runtime_error("conversion failed"); }, "desconocido",
       "conversion failed"},
      {"an exception of another type", [] () -> std::int32_t { throw 42; }, "desconocido", "an exception of unknown type"},
      {"the library unreachable", [] () -> std::int32_t { throw terminal::LibraryError("library gone"); }, "terminada",
       "library gone"},
  };
  for (const Case& c : cases) {
    testjournal::MemoryFiles files;
    JournalOnMemoryFiles journal(journal_, files);
    {
      fake::Library& library = fake::library("dllZelkaLatente.dll");
      std::lock_guard hold(fake::lock());
      library.bodies["fnDllOperPinPad"] = [&c](std::span<const Word>) { return c.failure(); };
    }
    fake::ScriptedRequest request = bodyRequest(R"({"importe":"1.00","numero":"F-10"})");
    RecordedAnswer response = answer();
    EXPECT_ANY_THROW(handlers_.zelkaPago(response, request)) << c.what;
    const std::optional<std::string> found = journal_.lookup("F-10");
    ASSERT_TRUE(found) << c.what;
    EXPECT_NE(found->find(std::string("\"estado\":\"") + c.estado + "\""), std::string::npos) << c.what << ": " << *found;
    EXPECT_NE(found->find(std::string("\"error\":\"") + c.error + "\""), std::string::npos) << c.what << ": " << *found;
    EXPECT_FALSE(gate_.opEnCurso.isTaken()) << c.what;
  }
}

// A journal that cannot be read after a restart may hold the key of a payment the customer made:
// the same keyed request waits for the file instead of reaching the PIN pad again.
TEST_F(GateTest, AKeySentAgainWhileTheJournalCannotBeReadNeverReachesTheLibrary) {
  testjournal::MemoryFiles files;
  JournalOnMemoryFiles journal(journal_, files);
  const auto pay = [this] {
    fake::ScriptedRequest request = bodyRequest(R"({"importe":"1.00","numero":"F-11"})");
    request.headers["Idempotency-Key"] = "k-11";
    RecordedAnswer response = answer();
    handlers_.zelkaPago(response, request);
    return response;
  };
  ASSERT_EQ(pay().status, 200);
  ASSERT_EQ(calls_.size(), 1u);

  files.currentUnreadable = "Access is denied.";
  journal_.useStore(std::make_unique<testjournal::MemoryStore>(files));
  const RecordedAnswer refused = pay();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "operaciones.jsonl no se puede leer: reintente con la misma Idempotency-Key");
  EXPECT_EQ(calls_.size(), 1u) << "a second payment";
  EXPECT_FALSE(gate_.opEnCurso.isTaken());

  files.currentUnreadable.reset();
  const RecordedAnswer replayed = pay();
  EXPECT_EQ(replayed.status, 200);
  EXPECT_EQ(replayed.headers.at("Idempotency-Replayed"), "true");
  EXPECT_EQ(calls_.size(), 1u) << "a second payment once the file can be read";
}


// A request's key is looked at before the busy flag: a key the journal knows is answered at once,
// also while another request holds the flag; a new key, or one whose library was never called,
// waits for the flag like any request.
TEST_F(GateTest, AKnownKeyIsAnsweredWithoutTheBusyFlagAndANewOneWaitsForIt) {
  testjournal::MemoryFiles files;
  JournalOnMemoryFiles journal(journal_, files);
  const std::string body = R"({"importe":"1.00","numero":"F-20"})";
  struct Keyed {
    RecordedAnswer answer;
    int reads;
  };
  const auto pay = [this](const std::string& key, std::string_view requestBody) {
    fake::ScriptedRequest request = bodyRequest(requestBody);
    request.headers["Idempotency-Key"] = key;
    Keyed keyed{answer(), 0};
    handlers_.zelkaPago(keyed.answer, request);
    keyed.reads = request.reads;
    return keyed;
  };
  const auto libraryDoes = [](fake::ExportBody payment) {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies["fnDllOperPinPad"] = std::move(payment);
  };
  ASSERT_EQ(pay("k-paid", body).answer.status, 200);
  libraryDoes([](std::span<const Word>) -> std::int32_t { throw std::runtime_error("conversion failed"); });
  EXPECT_ANY_THROW(pay("k-unknown", body));
  libraryDoes([](std::span<const Word>) -> std::int32_t { throw terminal::LibraryError("library gone"); });
  EXPECT_ANY_THROW(pay("k-not-called", body));
  int payments = 0;
  libraryDoes([&payments](std::span<const Word>) { return ++payments, 0; });

  const std::string replayedLog = "zelkaPago start|zelkaPago answer of operation 1 sent again: its Idempotency-Key came again|";
  struct Case {
    std::string key;
    std::string body;
    int status;
    std::string answer;
    std::string log;
    bool bodyRead;
  } const cases[] = {
      {"k-paid", body, 200, "<\0x\0/\0>\0"s, replayedLog, true},
      {"k-paid", R"({"importe":"2.00","numero":"F-20"})", 422, kOtherRequest,
       "zelkaPago start|", true},
      {"k-unknown", body, 409, "Operaci\xC3\xB3n con esta Idempotency-Key interrumpida: compruebe el terminal",
       "zelkaPago start|", true},
      {"k-not-called", body, 429, kBusy, "zelkaPago start|zelkaPago busy|", true},
      {"k-new", body, 429, kBusy, "zelkaPago start|zelkaPago busy|", true},
      {"k-new", "[]", 400, "Incorrect body", "zelkaPago start|", true},
      {"", body, 400, "Incorrect Idempotency-Key", "zelkaPago start|", false},
      {"k\xC3\xA9", body, 400, "Incorrect Idempotency-Key", "zelkaPago start|", false},
  };
  gate_.opEnCurso.tryTake();
  for (const Case& c : cases) {
    log_.clear();
    const Keyed keyed = pay(c.key, c.body);
    EXPECT_EQ(keyed.answer.status, c.status) << c.key << " " << c.body;
    EXPECT_EQ(keyed.answer.body, c.answer) << c.key << " " << c.body;
    EXPECT_EQ(keyed.answer.headers.count("Idempotency-Replayed"), c.status == 200 ? 1u : 0u) << c.key;
    EXPECT_EQ(keyed.reads > 0, c.bodyRead) << c.key << " " << c.body;
    EXPECT_EQ(logLines(), c.log) << c.key << " " << c.body;
    EXPECT_TRUE(gate_.opEnCurso.isTaken()) << "the holder's flag, " << c.key;
  }
  EXPECT_EQ(payments, 0);

  gate_.opEnCurso.release();
  EXPECT_EQ(pay("k-not-called", body).answer.status, 200);
  EXPECT_EQ(payments, 1) << "a key whose library was never called: a new operation";
}

// The same key again while its operation is at the library: 409, not the 429 of the busy flag.
TEST_F(GateTest, AKeySentAgainWhileItsOperationIsAtTheLibraryGets409) {
  testjournal::MemoryFiles files;
  JournalOnMemoryFiles journal(journal_, files);
  fake::HeldExport payment;
  {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies["fnDllOperPinPad"] = payment.body();
  }
  const auto pay = [this] {
    fake::ScriptedRequest request = bodyRequest(R"({"importe":"1.00","numero":"F-21"})");
    request.headers["Idempotency-Key"] = "k-21";
    RecordedAnswer response = answer();
    handlers_.zelkaPago(response, request);
    return std::pair(response.status, response.body);
  };
  auto first = std::async(std::launch::async, pay);
  ASSERT_TRUE(payment.waitUntilEntered());
  EXPECT_EQ(pay(), std::pair(409, std::string("Operaci\xC3\xB3n con esta Idempotency-Key en curso")));
  payment.release();
  EXPECT_EQ(first.get().first, 200);
  EXPECT_FALSE(gate_.opEnCurso.isTaken());
}

// A keyed payment whose answer was lost is kept for the same request; the till looks it up, learns
// it was declined, and the cashier pays again with a new key and the same body. That is a new
// payment at the PIN pad, found by its own key, not the first one's answer. A key and no key are
// never the same request either; two requests without a key are.
TEST_F(GateTest, APaymentWithAnotherKeyAndTheSameBodyIsANewPaymentDespiteAKeptAnswer) {
  const std::string body = R"({"importe":"12.50","numero":"F-40"})";
  struct Case {
    const char* what;
    std::optional<std::string> first;
    std::optional<std::string> again;
    std::size_t payments;
  } const cases[] = {
      {"a new key", "k-40", "k-41", 2},
      {"a key where the first had none", std::nullopt, "k-42", 2},
      {"no key where the first had one", "k-43", std::nullopt, 2},
      {"no key either time", std::nullopt, std::nullopt, 1},
  };
  const auto pay = [this, &body](const std::optional<std::string>& key, bool reachesClient) {
    fake::ScriptedRequest request = bodyRequest(body);
    if (key) request.headers["Idempotency-Key"] = *key;
    RecordedAnswer response = answer();
    response.reachesClient = reachesClient;
    handlers_.zelkaPago(response, request);
    return response;
  };
  for (const Case& c : cases) {
    testjournal::MemoryFiles files;
    JournalOnMemoryFiles journal(journal_, files);
    calls_.clear();
    log_.clear();
    ASSERT_EQ(pay(c.first, false).status, 200) << c.what;
    ASSERT_NE(log_.find("zelkaPago answer not delivered"), std::string::npos) << c.what;
    const RecordedAnswer again = pay(c.again, true);
    EXPECT_EQ(again.status, 200) << c.what;
    EXPECT_EQ(calls_.size(), c.payments) << c.what;
    if (c.again) {
      EXPECT_EQ(again.headers.count("Idempotency-Replayed"), 0u) << c.what;
      const std::optional<std::string> found = journal_.lookupByClave(*c.again);
      ASSERT_TRUE(found) << c.what << ": ?clave= answers 404";
      EXPECT_NE(found->find(R"("id":2)"), std::string::npos) << c.what << ": " << *found;
    }
  }
}

// The body of a keyed start holds the signing key. The lookup, which any allowed page may ask, shows
// the key but nothing to check a guess of firma against; the journal's line keeps a fingerprint
// keyed with the program's secret, with the secret's name, for the key match alone.
TEST_F(GateTest, AKeyedStartsLookupShowsNothingToCheckTheSigningKeyWith) {
  testjournal::MemoryFiles files;
  JournalOnMemoryFiles journal(journal_, files);
  const std::string body = R"({"comercio":"999008881","terminal":"1","firma":"abc","puerto":"COM3","version":"1"})";
  fake::ScriptedRequest request = bodyRequest(body);
  request.headers["Idempotency-Key"] = "k-init";
  RecordedAnswer response = answer();
  handlers_.zelkaInit(response, request);
  ASSERT_EQ(response.status, 200);

  const std::optional<std::string> found = journal_.lookupByClave("k-init");
  ASSERT_TRUE(found);
  EXPECT_NE(found->find(R"("clave":"k-init")"), std::string::npos) << *found;
  for (const char* hidden : {"huella", "id_secreto", "firma", "abc"})
    EXPECT_EQ(found->find(hidden), std::string::npos) << hidden << " in " << *found;

  const outcomes::FingerprintSecret& secret = gate_.fingerprintSecret;
  EXPECT_NE(files.current.find(R"("huella":")" + secret.fingerprint("Init", body) + "\""), std::string::npos)
      << files.current;
  EXPECT_NE(files.current.find(R"("id_secreto":")" + secret.name() + "\""), std::string::npos) << files.current;
  EXPECT_EQ(files.current.find(outcomes::plainFingerprint("Init", body)), std::string::npos) << files.current;
  EXPECT_EQ(files.current.find("abc"), std::string::npos) << files.current;
}

// The secret's file was lost and a new secret made: a key recorded under the old one cannot be
// matched with its request, so it gets a 422 that says why, for any body, and never a second payment.
// A key from a line written before fingerprints were keyed is still matched, by its plain SHA-256.
TEST_F(GateTest, AKeyFromALostSecretGets422AndOneFromBeforeSecretsIsStillMatched) {
  testjournal::MemoryFiles files;
  JournalOnMemoryFiles journal(journal_, files);
  const std::string body = R"({"importe":"1.00","numero":"F-50"})";
  const std::string otherBody = R"({"importe":"2.00","numero":"F-50"})";
  const auto pay = [this](const operations::Handlers& handlers, const std::string& key, const std::string& requestBody) {
    fake::ScriptedRequest request = bodyRequest(requestBody);
    request.headers["Idempotency-Key"] = key;
    RecordedAnswer response = answer();
    handlers.zelkaPago(response, request);
    return response;
  };
  operations::GateState lostLater(journal_, secretOf(1));
  ASSERT_EQ(pay(operations::Handlers(lostLater), "k-50", body).status, 200);
  files.current += R"({"id":7,"operacion":"Pago","inicio":"2026-12-17T09:30:05+01:00","importe":"1.00",)"
                   R"("numero":"F-51","clave":"k-old","huella":")" +
                   outcomes::plainFingerprint("Pago", body) + "\"}\n" +
                   R"({"id":7,"fin":"2026-12-17T09:30:41+01:00","resultado":"<old/>"})" + "\n";
  // The program starts again, with a new secret.
  operations::GateState madeAgain(journal_, secretOf(2));
  journal_.useStore(std::make_unique<testjournal::MemoryStore>(files));
  const operations::Handlers restarted(madeAgain);
  calls_.clear();

  const std::string lostSecret =
      "Idempotency-Key registrada con un operaciones.secreto anterior: no se puede comparar la petici\xC3\xB3n";
  struct Case {
    const char* key;
    const std::string& body;
    int status;
    std::string answer;
  } const cases[] = {
      {"k-50", body, 422, lostSecret},
      {"k-50", otherBody, 422, lostSecret},
      {"k-old", body, 200, "<\0o\0l\0d\0/\0>\0"s},
      {"k-old", otherBody, 422, kOtherRequest},
  };
  for (const Case& c : cases) {
    const RecordedAnswer answer = pay(restarted, c.key, c.body);
    EXPECT_EQ(answer.status, c.status) << c.key << " " << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.key << " " << c.body;
  }
  EXPECT_TRUE(calls_.empty()) << "a second payment";
}

// The JSON form: each answer of the gated routes and of stop and cancel as one object, the same
// operations, log lines and journal behind it.
class JsonFormTest : public GateTest {
 protected:
  static fake::ScriptedRequest jsonRequest(std::string_view body, std::optional<std::string> key = std::nullopt) {
    fake::ScriptedRequest request = bodyRequest(body);
    request.headers["Accept"] = "application/json";
    if (key) request.headers["Idempotency-Key"] = *key;
    return request;
  }

  RecordedAnswer served(Handler handler, fake::ScriptedRequest request, bool reachesClient = true) {
    RecordedAnswer response = answer();
    response.reachesClient = reachesClient;
    serve(handler, response, request);
    return response;
  }

  // The latest operation's id as the lookup tells it.
  std::int64_t lookedUpId() {
    const std::optional<std::string> found = journal_.lookup(std::nullopt);
    return found ? boost::json::parse(*found).at("id").as_int64() : -1;
  }

  testjournal::MemoryFiles files_;
  JournalOnMemoryFiles onMemoryFiles_{journal_, files_};
};

const std::string kJsonType = "application/json; charset=utf-8";

TEST_F(JsonFormTest, EachRouteAnswersItsObjectAndAPaymentsIdIsTheOneTheLookupFindsItBy) {
  returned_ = {{"fnDllParaZelkaLatente", 42}, {"fnDllCancelaOperPinPad", -1}, {"fnDllIniZelkaLatente", 7}};
  const std::string resultado = R"("resultado":"<x/>"})";
  struct Case {
    Handler handler;
    std::string object;  // a payment's or refund's without its id, which the lookup gives
    bool journaled;
    std::string log;
  } const cases[] = {
      {&operations::Handlers::zelkaInit, R"({"retorno":7})", true, "zelkaInit start|zelkaInit end 7|"},
      {&operations::Handlers::zelkaStop, R"({"retorno":42})", false, "zelkaStop start|zelkaStop end 42|"},
      {&operations::Handlers::zelkaCancelar, R"({"retorno":-1})", false, ""},
      {&operations::Handlers::zelkaPago, resultado, true, "zelkaPago start|zelkaPago end|zelkaJsonResponse <\0x\0/\0>\0|"s},
      {&operations::Handlers::zelkaDevolucion, resultado, true,
       "zelkaDevolucion start|zelkaDevolucion end|zelkaJsonResponse <\0x\0/\0>\0|"s},
      {&operations::Handlers::zelkaDevolucionTerminal, resultado, true,
       "zelkaDevolucionTerminal start|zelkaDevolucionTerminal end|zelkaJsonResponse <\0x\0/\0>\0|"s},
      {&operations::Handlers::zelkaDevolucionTarjeta, resultado, true,
       "zelkaDevolucionTarjeta start|zelkaDevolucionTarjeta end|zelkaJsonResponse <\0x\0/\0>\0|"s},
  };
  std::int64_t lastId = 0;
  for (const Case& c : cases) {
    log_.clear();
    const RecordedAnswer response = served(c.handler, jsonRequest(R"({"importe":"1.00","numero":"F-60"})"));
    const std::int64_t id = lookedUpId();
    EXPECT_EQ(id > lastId, c.journaled) << c.object;
    lastId = id;
    const bool payment = c.object == resultado;
    EXPECT_EQ(response.body, payment ? R"({"id":)" + std::to_string(id) + "," + c.object : c.object);
    EXPECT_EQ(response.status, 200) << c.object;
    EXPECT_EQ(response.headers.at("Content-Type"), kJsonType) << c.object;
    EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), "*") << c.object;
    EXPECT_EQ(logLines(), c.log) << c.object;
  }
}

// Each refusal keeps its status and says its text as {"error": ...}.
TEST_F(JsonFormTest, RefusalsAnswerTheirTextAsAnErrorWithTheirStatus) {
  ASSERT_EQ(served(&operations::Handlers::zelkaPago, jsonRequest(R"({"importe":"1"})", "k-61")).status, 200);
  const std::string otherRequest = R"({"error":")" + kOtherRequest + "\"}";
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> key;
    bool busy;
    bool journalFails;
    int status;
    std::string answer;
  } const cases[] = {
      {"busy", "{}", std::nullopt, true, false, 429, "{\"error\":\"Ocupado: operaci\xC3\xB3n ya en curso\"}"},
      {"a refused body", "[]", std::nullopt, false, false, 400, R"({"error":"Incorrect body"})"},
      {"a malformed key", "{}", "k 1", false, false, 400, R"({"error":"Incorrect Idempotency-Key"})"},
      {"a key sent with other bytes", R"({ "importe":"1"})", "k-61", false, false, 422, otherRequest},
      {"a start line not written", "{}", std::nullopt, false, true, 503,
       R"({"error":"operaciones.jsonl no se puede escribir: disk full"})"},
  };
  for (const Case& c : cases) {
    if (c.busy) gate_.opEnCurso.tryTake();
    if (c.journalFails) files_.failEveryWrite();
    const RecordedAnswer response = served(&operations::Handlers::zelkaPago, jsonRequest(c.body, c.key));
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.body, c.answer) << c.what;
    EXPECT_EQ(response.headers.at("Content-Type"), kJsonType) << c.what;
    EXPECT_EQ(gate_.opEnCurso.isTaken(), c.busy) << c.what;
    gate_.opEnCurso.release();
    files_.failingWrites = 0;
  }
  EXPECT_EQ(calls_.size(), 1u);
}

// A keyed operation sent again answers from the journal in the form the new request asks for,
// marked as replayed; the plain replay is the first answer's bytes.
TEST_F(JsonFormTest, AReplayAnswersInTheFormItsOwnRequestAsksFor) {
  struct Case {
    Handler handler;
    const char* key;
    std::string plain;
    std::string json;  // of a payment: after its id
  } const cases[] = {
      {&operations::Handlers::zelkaPago, "k-62", "<\0x\0/\0>\0"s, R"(,"resultado":"<x/>"})"},
      {&operations::Handlers::zelkaInit, "k-63", "0", R"({"retorno":0})"},
  };
  const std::string body = R"({"importe":"1.00","numero":"F-62"})";
  for (const Case& c : cases) {
    for (const bool firstAsJson : {false, true}) {
      const std::string key = c.key + std::string(firstAsJson ? "-json" : "-plain");
      fake::ScriptedRequest firstRequest = jsonRequest(body, key);
      if (!firstAsJson) firstRequest.headers.erase("Accept");
      const RecordedAnswer first = served(c.handler, std::move(firstRequest));
      const std::int64_t id = lookedUpId();
      const std::string json = c.json.front() == ',' ? R"({"id":)" + std::to_string(id) + c.json : c.json;
      EXPECT_EQ(first.body, firstAsJson ? json : c.plain) << key;

      const RecordedAnswer asJson = served(c.handler, jsonRequest(body, key));
      EXPECT_EQ(asJson.body, json) << key;
      EXPECT_EQ(asJson.headers.at("Content-Type"), kJsonType) << key;
      EXPECT_EQ(asJson.headers.at("Idempotency-Replayed"), "true") << key;
      fake::ScriptedRequest plainRequest = bodyRequest(body);
      plainRequest.headers["Idempotency-Key"] = key;
      const RecordedAnswer asPlain = served(c.handler, std::move(plainRequest));
      EXPECT_EQ(asPlain.body, c.plain) << key;
      EXPECT_EQ(asPlain.headers.at("Content-Type"), "text/plain; charset=iso-8859-15") << key;
      EXPECT_EQ(asPlain.headers.at("Idempotency-Replayed"), "true") << key;
    }
  }
  EXPECT_EQ(calls_.size(), 2u + 2u * 2u) << "one payment and one start (a stop and a start) for each key";
}

// The same request sent again after its answer was lost gets that answer in the form it asks for
// itself, not a second payment.
TEST_F(JsonFormTest, ALostAnswerGoesToTheSameRequestSentAgainInTheFormThatOneAsksFor) {
  const std::string body = R"({"importe":"12.50","numero":"F-64"})";
  for (const bool lostAsJson : {false, true}) {
    calls_.clear();
    fake::ScriptedRequest lostRequest = jsonRequest(body);
    if (!lostAsJson) lostRequest.headers.erase("Accept");
    ASSERT_EQ(served(&operations::Handlers::zelkaPago, std::move(lostRequest), false).status, 200);
    const std::int64_t id = lookedUpId();
    fake::ScriptedRequest again = jsonRequest(body);
    if (lostAsJson) again.headers.erase("Accept");
    const RecordedAnswer resent = served(&operations::Handlers::zelkaPago, std::move(again));
    EXPECT_EQ(resent.body, lostAsJson ? "<\0x\0/\0>\0"s : R"({"id":)" + std::to_string(id) + R"(,"resultado":"<x/>"})");
    EXPECT_EQ(calls_.size(), 1u) << "a second payment";
    EXPECT_EQ(lookedUpId(), id);
  }
}

// resultado is the text a client decodes from the plain body: a surrogate half of no pair is the
// same three U+FFFD there, everything around it whole; the log keeps the UTF-16LE bytes.
TEST_F(JsonFormTest, TheResultIsTheTextOfThePlainBody) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> units;
    std::string resultado;
    std::string logged;
  } cases[] = {
      {"nothing before the zero", {0, 'a'}, "", ""},
      {"a high surrogate alone", {'A', 0xD800, 'B'}, "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "B",
       "A\0\xFD\xFF\xFD\xFF\xFD\xFF" "B\0"s},
      {"a low surrogate alone, last", {'A', 0xDC00}, "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "A\0\xFD\xFF\xFD\xFF\xFD\xFF"s},
      {"a pair and a byte-order mark", {0xFEFF, 0xD83D, 0xDE00}, "\xEF\xBB\xBF\xF0\x9F\x98\x80", "\xFF\xFE\x3D\xD8\x00\xDE"s},
      {"what JSON escapes", {'"', '\\', '\r', '\n', 0x01, 0xF3}, "\\\"\\\\\\r\\n\\u0001\xC3\xB3",
       "\"\0\\\0\r\0\n\0\x01\0\xF3\0"s},
  };
  for (const Case& c : cases) {
    result_ = c.units;
    log_.clear();
    const RecordedAnswer response = served(&operations::Handlers::zelkaPago, jsonRequest("{}"));
    EXPECT_EQ(response.body, R"({"id":)" + std::to_string(lookedUpId()) + R"(,"resultado":")" + c.resultado + "\"}")
        << c.what;
    EXPECT_NE(log_.find(" zelkaJsonResponse " + c.logged + "\n\n"), std::string::npos) << c.what;
  }

  // A result that fills the whole buffer, without a closing zero.
  result_.assign(operations::resultBufferUnits, u'\u00F1');
  const RecordedAnswer whole = served(&operations::Handlers::zelkaPago, jsonRequest("{}"));
  const boost::json::value parsed = boost::json::parse(whole.body);
  std::string expected;
  for (std::size_t i = 0; i < operations::resultBufferUnits; ++i) expected += "\xC3\xB1";
  EXPECT_EQ(parsed.at("resultado").as_string(), expected);
}

}  // namespace
