#pragma once
// The terminal operations' answers in the form their request asks for: as the routes always
// answered (through ResponseWithJSON), or as one JSON object in UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/accept.hpp"
#include "exchange/exchange.hpp"
#include "outcomes/journal.hpp"

namespace operations {

// The form the request's Accept header asks for.
exchange::AnswerForm answerFormOf(const exchange::Request& r);

// What an operation ended with, as the plain form answers it: a result text as its UTF-16LE
// bytes, a start's integer in decimal.
std::string plainBodyOf(const outcomes::OperationResult& result);

// The same as a JSON object: {"id":17,"resultado":"<the result text>"} for a payment or refund
// (the journal's id, which the lookup answers with), {"retorno":0} for a start.
std::string jsonOf(outcomes::OperationId id, const outcomes::OperationResult& result);

// Writes a body made for the form with its headers: as ResponseWithJSON does, or with the JSON type.
void answerIn(exchange::AnswerForm form, exchange::ResponseWriter& w, std::string_view body, int status);

// A stop's or cancel's integer, with 200: its decimal, or {"retorno":0}.
void answerReturned(exchange::AnswerForm form, exchange::ResponseWriter& w, std::int32_t returned);

// A refusal's text with its status: the text itself, or {"error":"<text>"} (a byte of the text
// that is not part of a UTF-8 character becomes U+FFFD there).
void answerRefusal(exchange::AnswerForm form, exchange::ResponseWriter& w, std::string_view text, int status);

}  // namespace operations
