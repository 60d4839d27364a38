/*
 * Turns operation results and refusals into response bodies, plain or JSON, and writes them with
 * the matching response function. The request's Accept header gives the form; an operation's body
 * is made by plainBodyOf or jsonOf, and answerIn writes a body that is ready. answerReturned and
 * answerRefusal do both steps in one call.
 */
#include "operations/answers.hpp"

#include <boost/json/serialize.hpp>
#include <variant>

#include "exchange/response.hpp"
#include "operations/json_string.hpp"
#include "operations/result_body.hpp"

namespace operations {
namespace {

// A UTF-8 text as a JSON string: quotes, backslashes and control characters escaped, everything
// else as it is.
std::string jsonString(std::string_view utf8) { return boost::json::serialize(boost::json::string_view(utf8)); }

std::string retornoJson(std::int32_t returned) { return "{\"retorno\":" + std::to_string(returned) + "}"; }

}  // namespace

exchange::AnswerForm answerFormOf(const exchange::Request& r) { return exchange::answerFormFor(r.header("Accept")); }

std::string plainBodyOf(const outcomes::OperationResult& result) {
  if (const std::int32_t* retorno = std::get_if<std::int32_t>(&result)) return std::to_string(*retorno);
  return resultBodyOfText(std::get<std::string>(result));
}

std::string jsonOf(outcomes::OperationId id, const outcomes::OperationResult& result) {
  // An integer result has no id in its object, so id goes unused here.
  if (const std::int32_t* retorno = std::get_if<std::int32_t>(&result)) return retornoJson(*retorno);
  return "{\"id\":" + std::to_string(id) + ",\"resultado\":" + jsonString(std::get<std::string>(result)) + "}";
}

// The body is not converted here: it must already be in the given form, or the headers will not
// match it.
void answerIn(exchange::AnswerForm form, exchange::ResponseWriter& w, std::string_view body, int status) {
  if (form == exchange::AnswerForm::json)
    exchange::answerJsonText(w, body, status);
  else
    exchange::ResponseWithJSON(w, body, status);
}

void answerReturned(exchange::AnswerForm form, exchange::ResponseWriter& w, std::int32_t returned) {
  answerIn(form, w, form == exchange::AnswerForm::json ? retornoJson(returned) : std::to_string(returned), 200);
}

void answerRefusal(exchange::AnswerForm form, exchange::ResponseWriter& w, std::string_view text, int status) {
  if (form == exchange::AnswerForm::plain) return exchange::ResponseWithJSON(w, text, status);
  // Invalid bytes are replaced before the escaping, so the serializer gets valid UTF-8. The text
  // no "x" becomes {"error":"no \"x\""}.
  exchange::answerJsonText(w, "{\"error\":" + jsonString(validUtf8(text)) + "}", status);
}

}  // namespace operations
