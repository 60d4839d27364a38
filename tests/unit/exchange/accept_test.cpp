// The form an Accept header asks for, as HTTP clients write the header.
#include "exchange/accept.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using exchange::AnswerForm;

TEST(AnswerFormTest, JsonOnlyWhereTheListNamesItHigherThanThePlainAnswer) {
  struct Case {
    std::optional<std::string> accept;
    AnswerForm form;
  } cases[] = {
      {std::nullopt, AnswerForm::plain},
      {"", AnswerForm::plain},
      {"application/json", AnswerForm::json},
      {"APPLICATION/Json", AnswerForm::json},
      {"  application/json  ", AnswerForm::json},
      {"application/json; charset=utf-8", AnswerForm::json},
      {"application/json;q=0", AnswerForm::plain},
      {"application/json;q=0.000", AnswerForm::plain},
      {"application/json;q=0.001", AnswerForm::json},
      {"application/json; Q=0.5", AnswerForm::json},
      {"application/json;q=1.000", AnswerForm::json},
      {"*/*", AnswerForm::plain},
      {"application/*", AnswerForm::plain},
      {"text/plain", AnswerForm::plain},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", AnswerForm::plain},
      // Named only as high as the plain answer: plain (axios and API proxies send the first one).
      {"application/json, text/plain, */*", AnswerForm::plain},
      {"text/plain, application/json", AnswerForm::plain},
      {"application/json, */*", AnswerForm::plain},
      {"application/json;q=0.5, text/plain;q=0.5", AnswerForm::plain},
      {"application/json, */*;q=0.8", AnswerForm::json},
      {"application/json, text/javascript, */*; q=0.01", AnswerForm::json},
      {"text/plain;q=1, application/json;q=0.5", AnswerForm::plain},
      // */* and text/* stand for the plain answer only where text/plain is not named.
      {"application/json;q=0.5, */*", AnswerForm::plain},
      {"application/json;q=0.5, */*;q=0.1", AnswerForm::json},
      {"application/json;q=0.5, text/plain;q=0.2, */*", AnswerForm::json},
      {"application/json;q=0.5, text/*", AnswerForm::plain},
      {"application/json;q=0.5, text/*;q=0.4, */*", AnswerForm::json},
      {"text/html, application/json;q=0.9", AnswerForm::json},
      {"application/json, text/plain;q=0", AnswerForm::json},
      // Other types that end in json are other types.
      {"application/jsonx", AnswerForm::plain},
      {"application/problem+json", AnswerForm::plain},
      {"text/json", AnswerForm::plain},
      // A range that cannot be read counts as absent.
      {"application/json;q=2", AnswerForm::plain},
      {"application/json;q=1.5", AnswerForm::plain},
      {"application/json;q=abc", AnswerForm::plain},
      {"application/json;q=0.5000", AnswerForm::plain},
      {"application/json;q=", AnswerForm::plain},
      {"application/json q=0.5", AnswerForm::plain},
      {"application / json", AnswerForm::plain},
      {"application", AnswerForm::plain},
      {"*/json", AnswerForm::plain},
      {"application/json;q=2, text/html", AnswerForm::plain},
      {"application/json;q=abc, application/json;q=0.3", AnswerForm::json},
      // Empty elements and parameters, extensions after the q-value, quoted values.
      {",, application/json ,,", AnswerForm::json},
      {"application/json;;charset=utf-8;", AnswerForm::json},
      {"application/json;q=0.5;level=1", AnswerForm::json},
      {R"(text/plain;x="a,application/json")", AnswerForm::plain},
      {R"(text/plain;x="a\",b";q=0.1, application/json)", AnswerForm::json},
      {R"(text/plain;x="a\",b", application/json)", AnswerForm::plain},
      {R"(text/plain;x="unclosed, application/json)", AnswerForm::plain},
      // Fields sent more than once reach the handler joined with ", ".
      {"text/plain;q=0.1, application/json", AnswerForm::json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept.value_or("(none)"));
    EXPECT_EQ(exchange::answerFormFor(c.accept), c.form);
  }
}

}  // namespace
