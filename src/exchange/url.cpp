/*
 * Resolves percent escapes and finds one value in a raw query, with a single decoder whose only
 * variation is the meaning of '+'. The query is split at '&' and '=' before decoding, so an
 * escaped %26 or %3D stays inside its name or value.
 */
#include "exchange/url.hpp"

#include "text/hex.hpp"

namespace exchange {

namespace {

// HTML forms and URL encoders write a query's blank as '+'; in a path '+' is itself.
enum class Plus { literal, blank };

std::optional<std::string> decode(std::string_view encoded, Plus plus) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '+' && plus == Plus::blank) {
      out += ' ';
      continue;
    }
    if (encoded[i] != '%') {
      out += encoded[i];
      continue;
    }
    // An escape needs two more characters: in "a%4" i is 1 and 1 + 2 reaches the size 3, so the
    // whole text is refused.
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = text::hexDigitValue(encoded[i + 1]);
    const int low = text::hexDigitValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view encoded) { return decode(encoded, Plus::literal); }

QueryValue queryValue(std::string_view rawQuery, std::string_view name) {
  for (std::size_t at = 0; at <= rawQuery.size();) {
    std::size_t end = rawQuery.find('&', at);
    if (end == std::string_view::npos) end = rawQuery.size();
    const std::string_view pair = rawQuery.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    const std::optional<std::string> key = decode(pair.substr(0, equals), Plus::blank);
    // A name with a broken escape is nullopt, matches nothing and is skipped. The first match
    // wins: "id=1&id=2" gives 1.
    if (key == name) {
      std::optional<std::string> value =
          decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), Plus::blank);
      return value ? QueryValue{true, false, std::move(*value)} : QueryValue{true, true, {}};
    }
    at = end + 1;
  }
  return {};
}

}  // namespace exchange
