// The operations' answers in both forms: the JSON objects and their strings, the plain bodies, and
// the headers each form goes out with.
#include "operations/answers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "fake_exchange.hpp"

namespace {

using namespace std::string_literals;
using exchange::AnswerForm;

// The kind of result picks the object: a text goes out as resultado beside the id, an integer as
// retorno with the id left out, so id 5 with 0 gives {"retorno":0}. The strings are compared byte
// for byte, which fixes the order of the members too.
TEST(AnswersTest, JsonHoldsTheIdAndTheResultTextEscapedOrTheStartsInteger) {
  struct Case {
    const char* what;
    outcomes::OperationId id;
    outcomes::OperationResult result;
    std::string json;
  } const cases[] = {
      {"a result", 17, "<x/>", R"({"id":17,"resultado":"<x/>"})"},
      {"an empty result", 1, "", R"({"id":1,"resultado":""})"},
      {"an id from the clock", 1767225600123, "r", R"({"id":1767225600123,"resultado":"r"})"},
      {"quotes, backslashes and line ends", 2, "<a b=\"1\">\\\r\n\t</a>", R"({"id":2,"resultado":"<a b=\"1\">\\\r\n\t</a>"})"},
      {"other control characters", 3, "\x01\x1F\x7F", R"({"id":3,"resultado":"\u0001\u001f)" "\x7F" R"("})"},
      {"non-ASCII as UTF-8", 4, "Operaci\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8",
       "{\"id\":4,\"resultado\":\"Operaci\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8\"}"},
      {"a start", 5, std::int32_t{0}, R"({"retorno":0})"},
      {"a start that failed", 6, std::int32_t{-1}, R"({"retorno":-1})"},
      {"the lowest integer", 7, std::numeric_limits<std::int32_t>::min(), R"({"retorno":-2147483648})"},
  };
  for (const Case& c : cases) EXPECT_EQ(operations::jsonOf(c.id, c.result), c.json) << c.what;
}

TEST(AnswersTest, ThePlainBodyIsTheResultsUtf16LeBytesOrTheDecimal) {
  // The accented letter is C3 B3 in UTF-8 and the single unit 00F3 in UTF-16, sent low byte first
  // as F3 00. The s suffix keeps the zero bytes, where a plain literal would end at the first.
  EXPECT_EQ(operations::plainBodyOf("<\xC3\xB3/>"), "<\0\xF3\0/\0>\0"s);
  // Past U+FFFF a character takes two units: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
  // give D83D and lower ten DE00.
  EXPECT_EQ(operations::plainBodyOf("\xF0\x9F\x98\x80"), "\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(operations::plainBodyOf(""), "");
  // An integer is written as ASCII, one byte a character, not as UTF-16.
  EXPECT_EQ(operations::plainBodyOf(std::int32_t{-1}), "-1");
}

// What each form goes out with: the plain one as ResponseWithJSON writes it, the JSON one with its
// own type; both readable by any origin's script, the replay and simulator headers too.
TEST(AnswersTest, EachFormGoesOutWithItsTypeAndTheSameOtherHeaders) {
  struct Case {
    const char* what;
    // Chooses the Content-Type expected below, so it has to name the same form that the row's
    // lambda passes on.
    AnswerForm form;
    std::function<void(exchange::ResponseWriter&)> answer;
    int status;
    // A lone F3 byte is not valid UTF-8; in JSON it becomes U+FFFD, the bytes EF BF BD, so the
    // object stays parseable.
    std::string body;
  } const cases[] = {
      {"plain refusal", AnswerForm::plain,
       [](auto& w) { operations::answerRefusal(AnswerForm::plain, w, "Ocupado: operaci\xC3\xB3n ya en curso", 429); }, 429,
       "Ocupado: operaci\xC3\xB3n ya en curso"},
      {"JSON refusal", AnswerForm::json,
       [](auto& w) { operations::answerRefusal(AnswerForm::json, w, "Ocupado: operaci\xC3\xB3n ya en curso", 429); }, 429,
       "{\"error\":\"Ocupado: operaci\xC3\xB3n ya en curso\"}"},
      {"JSON refusal of a system's text in another code page", AnswerForm::json,
       [](auto& w) { operations::answerRefusal(AnswerForm::json, w, "disco \"lleno\"\xF3", 503); }, 503,
       "{\"error\":\"disco \\\"lleno\\\"\xEF\xBF\xBD\"}"},
      {"plain integer", AnswerForm::plain, [](auto& w) { operations::answerReturned(AnswerForm::plain, w, -1); }, 200,
       "-1"},
      {"JSON integer", AnswerForm::json, [](auto& w) { operations::answerReturned(AnswerForm::json, w, 7); }, 200,
       R"({"retorno":7})"},
      {"plain body", AnswerForm::plain, [](auto& w) { operations::answerIn(AnswerForm::plain, w, "<\0"s, 200); }, 200,
       "<\0"s},
      {"JSON body", AnswerForm::json, [](auto& w) { operations::answerIn(AnswerForm::json, w, "{}", 200); }, 200, "{}"},
  };
  for (const Case& c : cases) {
    fake::RecordedResponse w;
    c.answer(w);
    EXPECT_EQ(w.status, c.status) << c.what;
    EXPECT_EQ(w.body, c.body) << c.what;
    EXPECT_EQ(w.headers["Content-Type"], c.form == AnswerForm::json ? "application/json; charset=utf-8"
                                                                    : "text/plain; charset=iso-8859-15")
        << c.what;
    EXPECT_EQ(w.headers["Access-Control-Allow-Origin"], "*") << c.what;
    // A browser hides all but a few headers of a cross-origin answer from scripts unless they are
    // named here.
    EXPECT_EQ(w.headers["Access-Control-Expose-Headers"], "Idempotency-Replayed, X-Zelka-Simulador") << c.what;
  }
}

TEST(AnswersTest, TheFormIsThatOfTheRequestsAcceptHeader) {
  fake::ScriptedRequest request;
  EXPECT_EQ(operations::answerFormOf(request), AnswerForm::plain);
  request.headers["Accept"] = "application/json";
  EXPECT_EQ(operations::answerFormOf(request), AnswerForm::json);
  // A wildcard does not count as asking for JSON: the answer stays plain, as it does without the
  // header.
  request.headers["Accept"] = "*/*";
  EXPECT_EQ(operations::answerFormOf(request), AnswerForm::plain);
}

}  // namespace
