#pragma once
// GET /ZELKA/Estado: the status page, gathered afresh at each request.
#include <functional>
#include <optional>
#include <string_view>

#include "exchange/exchange.hpp"
#include "status/facts.hpp"

namespace status {

// "?formato=json", or else an Accept header that names application/json, asks for the JSON;
// "?formato=html" for the page whatever Accept says.
bool wantsJson(std::string_view rawQuery, std::optional<std::string_view> accept);

// The handler. gather must answer at once: it runs while a payment may hold the library's thread
// and the operation lock.
exchange::Handler statusRoute(std::function<StatusFacts()> gather);

}  // namespace status
