#pragma once
// How the routes' handlers answer (ping, the terminal operations, the lookup): the headers each of
// their answers carries, then the status and the body. The status page and the answers the server
// gives by itself (redirects, 403, 404, 405, preflights) write their own.
#include <string_view>

#include "exchange/exchange.hpp"

namespace exchange {

// Sets the fixed headers (any origin may read the answer; the type is always this one, whatever the
// body holds), writes the status, then the bytes of json unchanged.
void ResponseWithJSON(ResponseWriter& w, std::string_view json, int code);

// The same for a body that is a JSON text in UTF-8, with the type that says so.
void answerJsonText(ResponseWriter& w, std::string_view json, int code);

}  // namespace exchange
