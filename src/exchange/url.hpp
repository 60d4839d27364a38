#pragma once
// The parts of a request's URL that the server and the handlers both read.
#include <optional>
#include <string>
#include <string_view>

namespace exchange {

// A path's percent escapes resolved ('+' stays a plus); nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view encoded);

// One parameter of a query ("a=1&numero=F-0001"): the decoded value of the first with that name.
// Read form-encoded, as browsers and clients' URL encoders write a query: "+" is a blank, "%2B" a plus.
struct QueryValue {
  bool present = false;
  bool malformed = false;  // a bad percent escape
  std::string value;
};
QueryValue queryValue(std::string_view rawQuery, std::string_view name);

}  // namespace exchange
