#pragma once
// Which form a terminal operation's answer takes for the request's Accept header: its media ranges
// and their q-values as HTTP defines them.
#include <optional>
#include <string_view>

namespace exchange {

// As the routes always answered (the library's bytes, a decimal, a text), or as one JSON object.
enum class AnswerForm { plain, json };

// json when the list names application/json itself with a q-value above zero and at least as high
// as the plain answer's: that of text/plain, or else of text/* or else of */* when the list has
// them. Anything else is plain: no header, */* or application/* alone, text/plain with a higher
// q-value. A range that cannot be read (a malformed q-value, no subtype) counts as absent.
AnswerForm answerFormFor(std::optional<std::string_view> accept);

}  // namespace exchange
