#include "status/route.hpp"

#include <string>

#include "exchange/url.hpp"
#include "status/render.hpp"
#include "text/ascii.hpp"

namespace status {
namespace {

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool acceptsJson(std::string_view accept) {
  while (!accept.empty()) {
    const std::size_t comma = std::min(accept.find(','), accept.size());
    const std::string_view range = accept.substr(0, comma);
    accept.remove_prefix(std::min(comma + 1, accept.size()));
    if (text::equalsIgnoringAsciiCase(trimmedBlanks(range.substr(0, range.find(';'))), "application/json")) return true;
  }
  return false;
}

void answer(exchange::ResponseWriter& w, std::string_view contentType, std::string_view body) {
  w.setHeader("Content-Type", contentType);
  // The page holds values that came from requests: nothing in it may run or fetch anything.
  w.setHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(200);
  w.write(body);
}

}  // namespace

bool wantsJson(std::string_view rawQuery, std::optional<std::string_view> accept) {
  const exchange::QueryValue formato = exchange::queryValue(rawQuery, "formato");
  if (formato.present && !formato.malformed) {
    if (text::equalsIgnoringAsciiCase(formato.value, "json")) return true;
    if (text::equalsIgnoringAsciiCase(formato.value, "html")) return false;
  }
  return accept && acceptsJson(*accept);
}

exchange::Handler statusRoute(std::function<StatusFacts()> gather) {
  return [gather = std::move(gather)](exchange::ResponseWriter& w, exchange::Request& r) {
    const StatusFacts facts = gather();
    if (wantsJson(r.rawQuery(), r.header("Accept")))
      answer(w, "application/json; charset=utf-8", statusJson(facts));
    else
      answer(w, "text/html; charset=utf-8", statusHtml(facts));
  };
}

}  // namespace status
