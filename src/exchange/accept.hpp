#pragma once
// Which form a terminal operation's answer takes for the request's Accept header: its media ranges
// and their q-values as HTTP defines them (written here: Beast's list parsers take tokens, and a
// media range's type/subtype is not one).
#include <optional>
#include <string_view>

namespace exchange {

// As the routes always answered (the library's bytes, a decimal, a text), or as one JSON object.
enum class AnswerForm { plain, json };

// json when the list names application/json itself with a q-value above zero and higher than the
// plain answer's: that of text/plain, or else of text/* or else of */* when the list has them.
// Anything else is plain: no header, */* or application/* alone, and a tie, which the answer that
// clients have always had wins ("application/json, text/plain, */*", as axios and other clients
// send by default, keeps getting it). A range that cannot be read (a malformed q-value, no subtype)
// counts as absent.
AnswerForm answerFormFor(std::optional<std::string_view> accept);

}  // namespace exchange
