// Each terminal operation against a fake payment library: the export it calls with which of the
// request's members, what it answers and logs.
#include "operations/handlers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_exchange.hpp"
#include "fake_library.hpp"
#include "operations_fixture.hpp"
#include "terminal/library.hpp"

namespace {

using namespace std::string_literals;
using terminal::Word;
using testoperations::bodyRequest;
using testoperations::Call;
using testoperations::gatedRoutes;
using testoperations::Handler;
using testoperations::RecordedAnswer;
using testoperations::Texts;

class HandlersTest : public testoperations::OperationsFixture {};

TEST_F(HandlersTest, EachRouteCallsItsExportWithTheTrimmedMembers) {
  // The padding around c1, t1, f1 and 12.50 mixes plain spaces, a tab, a newline and the escapes
  // for U+3000 and U+00A0, and all of it must go, while the inner space of "v 1" must stay.
  // "Importe" differs from "importe" only in case, so its value must not turn up in a call, and
  // the null "extra" must do no harm.
  const std::string body =
      R"({"comercio":" c1 ","terminal":"\tt1\n","firma":"\u3000f1\u00a0","puerto":"p1","version":"v 1",)"
      R"("importe":" 12.50 ","numero":"n1","numpedido":"o1","rtsoriginal":"r1","Importe":"ignored","extra":null})";
  struct Case {
    const char* route;
    Handler handler;
    // The exports in the order they must be called, each with its text arguments by position. An
    // empty string in a list is still an argument that has to be passed.
    std::vector<std::pair<std::string, Texts>> calls;
    // True where the answer is the text the export leaves in a buffer, false where it is the
    // export's result as a number.
    bool buffer;
    // Expected logs with zero bytes inside need the s suffix: built from a plain literal, the
    // string would end at the first zero.
    std::string log;
  } cases[] = {
      {"Init", &operations::Handlers::zelkaInit,
       {{"fnDllParaZelkaLatente", {}}, {"fnDllIniZelkaLatente", {"c1", "t1", "f1", "p1", "v 1"}}}, false,
       "zelkaInit start|zelkaInit end 0|"s},
      {"Pago", &operations::Handlers::zelkaPago, {{"fnDllOperPinPad", {"12.50", "n1", "PAGO"}}}, true,
       "zelkaPago start|zelkaPago end|zelkaJsonResponse <\0x\0/\0>\0|"s},
      {"Devolucion", &operations::Handlers::zelkaDevolucion,
       {{"fnDllOperComContable", {"o1", "r1", "12.50", "n1", "DEVOLUCION"}}}, true,
       "zelkaDevolucion start|zelkaDevolucion end|zelkaJsonResponse <\0x\0/\0>\0|"s},
      {"Devolucionterminal", &operations::Handlers::zelkaDevolucionTerminal,
       {{"fnDllOperComContableTerminal", {"t1", "o1", "", "12.50", "n1", "DEVOLUCION"}}}, true,
       "zelkaDevolucionTerminal start|zelkaDevolucionTerminal end|zelkaJsonResponse <\0x\0/\0>\0|"s},
      {"Devoluciontarjeta", &operations::Handlers::zelkaDevolucionTarjeta, {{"fnDllComContableTrj", {"12.50", "n1", "o1", ""}}}, true,
       "zelkaDevolucionTarjeta start|zelkaDevolucionTarjeta end|zelkaJsonResponse <\0x\0/\0>\0|"s},
  };
  for (const Case& c : cases) {
    // The fixture gathers calls and log lines across requests, so both are emptied for each route.
    // Otherwise Init's two calls would still be counted when Pago is checked.
    calls_.clear();
    log_.clear();
    fake::ScriptedRequest request = bodyRequest(body);
    RecordedAnswer response = answer();
    serve(c.handler, response, request);
    // This has to stop the test on a mismatch, because the loop below indexes calls_ by the
    // expected count and would read past its end if a call were missing.
    ASSERT_EQ(calls_.size(), c.calls.size()) << c.route;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(calls_[i].name, c.calls[i].first) << c.route;
      EXPECT_EQ(calls_[i].texts, c.calls[i].second) << c.route;
      // The flag must be held while the export runs and be free again by the time the answer is
      // given, which the two checks on it further down confirm.
      EXPECT_TRUE(calls_[i].flagTaken) << c.route;
    }
    if (c.buffer) {
      const Call& call = calls_.back();
      // The size passed with the buffer is the last numeric argument. The buffer must also reach
      // the export filled with zeros, so that nothing left in memory can pass for part of an
      // answer.
      EXPECT_EQ(call.words.back(), Word(524288)) << c.route;
      EXPECT_TRUE(call.bufferZeroed) << c.route;
      // The body is compared with its zero bytes included: the export's bytes go out as they are,
      // without conversion.
      EXPECT_EQ(response.body, "<\0x\0/\0>\0"s) << c.route;
    } else {
      EXPECT_EQ(response.body, "0") << c.route;
    }
    EXPECT_EQ(response.status, 200) << c.route;
    EXPECT_FALSE(response.flagTakenWhenAnswered) << c.route;
    EXPECT_FALSE(gate_.opEnCurso.isTaken()) << c.route;
    EXPECT_EQ(response.headers["Access-Control-Allow-Origin"], "*") << c.route;
    EXPECT_EQ(response.headers["Content-Type"], "text/plain; charset=iso-8859-15") << c.route;
    EXPECT_EQ(logLines(), c.log) << c.route;
  }
}

TEST_F(HandlersTest, StopCancelAndInitAnswerTheResultInDecimal) {
  // Init calls fnDllParaZelkaLatente first, so here it gets 42 from that call, yet it must carry
  // on and answer only what fnDllIniZelkaLatente returns. The lowest 32-bit value is written as a
  // subtraction because 2147483648 does not fit an int.
  returned_ = {{"fnDllParaZelkaLatente", 42}, {"fnDllCancelaOperPinPad", -1}, {"fnDllIniZelkaLatente", -2147483647 - 1}};
  struct Case {
    Handler handler;
    std::string answer;
    // Empty for zelkaCancelar, which must log nothing at all.
    std::string log;
  } cases[] = {
      {&operations::Handlers::zelkaStop, "42", "zelkaStop start|zelkaStop end 42|"},
      {&operations::Handlers::zelkaCancelar, "-1", ""},
      {&operations::Handlers::zelkaInit, "-2147483648", "zelkaInit start|zelkaInit end -2147483648|"},
  };
  for (const Case& c : cases) {
    log_.clear();
    fake::ScriptedRequest request = bodyRequest("null");
    RecordedAnswer response = answer();
    serve(c.handler, response, request);
    EXPECT_EQ(response.status, 200) << c.answer;
    EXPECT_EQ(response.body, c.answer);
    EXPECT_EQ(logLines(), c.log) << c.answer;
  }
}

TEST_F(HandlersTest, StopAndCancelNeitherReadTheBodyNorTouchTheFlag) {
  for (bool taken : {false, true}) {
    for (auto handler : {&operations::Handlers::zelkaStop, &operations::Handlers::zelkaCancelar}) {
      // Puts the flag in the state under test. For the second handler it may already be in that
      // state, so the result of tryTake is ignored.
      if (taken) gate_.opEnCurso.tryTake(); else gate_.opEnCurso.release();
      // Text that no JSON parser accepts: a handler that parsed it could not answer 200, and the
      // count of reads shows that it was not even fetched.
      fake::ScriptedRequest request = bodyRequest("{not json");
      RecordedAnswer response = answer();
      serve(handler, response, request);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(request.reads, 0);
      EXPECT_EQ(gate_.opEnCurso.isTaken(), taken);
    }
  }
}

TEST_F(HandlersTest, AbsentAndNullMembersAreEmptyAndNamesMatchExactly) {
  // The last body has values only under names in the wrong case, while the right names hold null
  // and blanks. It must give the same call as no members at all.
  for (const char* body : {"null", "{}", R"({"Importe":"1","NUMERO":"2","importe":null,"numero":"  "})"}) {
    calls_.clear();
    fake::ScriptedRequest request = bodyRequest(body);
    RecordedAnswer response = answer();
    handlers_.zelkaPago(response, request);
    ASSERT_EQ(calls_.size(), 1u) << body;
    EXPECT_EQ(calls_[0].texts, (Texts{"", "", "PAGO"})) << body;
  }
}

TEST_F(HandlersTest, NoMemberValueReachesTheLog) {
  // Each value is this marker followed by its member's name, so when the check fails the printed
  // log tells which member leaked.
  const std::string secret = "S3cr3t-";
  std::string body = "{";
  for (const char* name : {"comercio", "terminal", "firma", "puerto", "version", "importe", "numero", "numpedido", "rtsoriginal"})
    body += "\""s + name + "\":\"" + secret + name + "\",";
  // Every member added above ends in a comma, which JSON does not allow before the closing brace.
  // The null member takes up the last one.
  body += "\"z\":null}";
  for (const auto& [name, handler] : gatedRoutes) {
    fake::ScriptedRequest request = bodyRequest(body);
    RecordedAnswer response = answer();
    serve(handler, response, request);
    EXPECT_EQ(response.status, 200) << name;
  }
  fake::ScriptedRequest request = bodyRequest(body);
  RecordedAnswer response = answer();
  handlers_.zelkaStop(response, request);
  // Two exports for Init, one for each of the four payment and refund routes and one for Stop make
  // seven. The count proves that the values really went through the handlers, without which a
  // clean log would mean nothing.
  EXPECT_EQ(calls_.size(), 7u);
  EXPECT_EQ(log_.find(secret), std::string::npos) << log_;
}

// A lookup's value is read as the same value in a payment's body is, from any bytes.
class LookupTest : public testoperations::OperationsFixture {
 protected:
  // The id of the payment the body made.
  std::string pay(std::string_view body, std::string_view key) {
    fake::ScriptedRequest request = bodyRequest(body);
    request.headers["Idempotency-Key"] = std::string(key);
    RecordedAnswer response = answer();
    serve(&operations::Handlers::zelkaPago, response, request);
    // An ASSERT cannot be used here, since it returns without a value and this function has to
    // return a string.
    EXPECT_EQ(response.status, 200) << response.body;
    // A lookup with an empty query is relied on to answer with the latest operation, which is the
    // payment just made.
    return idIn(lookUp(""));
  }

  // The query is handed over still percent-encoded, so the decoding under test is done by the
  // handler.
  fake::RecordedResponse lookUp(std::string_view query) const {
    fake::ScriptedRequest request({}, "GET", "/ZELKA/Operacion", std::string(query));
    fake::RecordedResponse response;
    handlers_.zelkaOperacion(response, request);
    return response;
  }

  // Cuts out the digits between "id": (five characters) and the next comma or brace. Any other
  // answer becomes text such as "status 404", so that the table can expect ids and failures in the
  // same column.
  static std::string idIn(const fake::RecordedResponse& response) {
    const std::size_t at = response.body.find("\"id\":");
    if (response.status != 200 || at == std::string::npos) return "status " + std::to_string(response.status);
    return response.body.substr(at + 5, response.body.find_first_of(",}", at) - at - 5);
  }

  // Must be declared before onMemoryFiles_, which is built on it: members are made in this order
  // and destroyed in reverse.
  testjournal::MemoryFiles files_;
  testoperations::JournalOnMemoryFiles onMemoryFiles_{journal_, files_};
};

TEST_F(LookupTest, AQueryValueIsReadAsTheSameBytesInABodyAre) {
  // 0xD1 opens a two-byte sequence, but "-" cannot continue it, so the number is kept as FA,
  // U+FFFD, -7. That is why both %D1 and %EF%BF%BD find this payment.
  const std::string latin1 = pay("{\"importe\":\"1\",\"numero\":\"FA\xD1-7\"}", "k-latin1");
  const std::string spaced = pay("{\"importe\":\"1\",\"numero\":\" F\xC3\xB1 8\\u00a0\"}", "k-spaced");
  // E2 82 is a three-byte sequence cut off by the closing quote. Each of its two bytes becomes a
  // U+FFFD of its own, so two of them are needed in the query to match.
  const std::string cut = pay("{\"importe\":\"1\",\"numero\":\"F9\xE2\x82\"}", "k-cut");
  // Plus signs, %09 and %C2%A0 at the ends are trimmed, for a key as for a number. The two 404
  // rows show that a replaced byte is not simply dropped, and that a completed sequence (E2 82 AC)
  // is another value than the cut one.
  struct Case {
    const char* query;
    std::string id;
  } const cases[] = {
      {"numero=FA%D1-7", latin1},
      {"numero=+FA%D1-7%09", latin1},
      {"numero=FA%EF%BF%BD-7", latin1},
      {"numero=F%C3%B1+8", spaced},
      {"numero=%C2%A0F%C3%B1%208", spaced},
      {"numero=F9%E2%82", cut},
      {"numero=F9%EF%BF%BD%EF%BF%BD", cut},
      {"clave=k-spaced", spaced},
      {"clave=+k-latin1+", latin1},
      {"numero=FA-7", "status 404"},
      {"numero=F9%E2%82%AC", "status 404"},
  };
  for (const Case& c : cases) EXPECT_EQ(idIn(lookUp(c.query)), c.id) << c.query;
}


}  // namespace
