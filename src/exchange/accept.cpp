#include "exchange/accept.hpp"

#include <algorithm>
#include <vector>

#include "text/ascii.hpp"

namespace exchange {
namespace {

// A media range of the list, with its q-value in thousandths.
struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  int quality = 1000;
};

bool isTokenCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view withoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The list's next element, up to a comma outside a quoted string; taken off the list with its comma.
std::string_view takeElement(std::string_view& list) {
  bool quoted = false;
  std::size_t at = 0;
  for (; at < list.size(); ++at) {
    const char c = list[at];
    if (quoted && c == '\\')
      ++at;
    else if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == ',')
      break;
  }
  at = std::min(at, list.size());
  const std::string_view element = list.substr(0, at);
  list.remove_prefix(std::min(at + 1, list.size()));
  return element;
}

std::string_view takeToken(std::string_view& text) {
  const auto length = static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), isTokenCharacter) - text.begin());
  const std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

// A parameter's value, a token or a quoted string (kept with its quotes and escapes: only the
// q-value is read, and it is a token); empty when there is none.
std::string_view takeValue(std::string_view& text) {
  if (text.empty() || text.front() != '"') return takeToken(text);
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      const std::string_view value = text.substr(0, at + 1);
      text.remove_prefix(at + 1);
      return value;
    }
  }
  return {};
}

// "0" to "1" with at most three decimals, in thousandths.
std::optional<int> qualityOf(std::string_view value) {
  if (value.empty() || (value.front() != '0' && value.front() != '1')) return std::nullopt;
  const int whole = value.front() - '0';
  value.remove_prefix(1);
  if (value.empty()) return whole * 1000;
  if (value.front() != '.' || value.size() > 4) return std::nullopt;
  int thousandths = 0;
  int scale = 100;
  for (const char digit : value.substr(1)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    thousandths += (digit - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

// type "/" subtype, then parameters: ";" name "=" value, empty ones allowed. nullopt when the
// element is not one.
std::optional<MediaRange> mediaRange(std::string_view element) {
  MediaRange range;
  range.type = takeToken(element);
  if (range.type.empty() || element.empty() || element.front() != '/') return std::nullopt;
  element.remove_prefix(1);
  range.subtype = takeToken(element);
  if (range.subtype.empty() || (range.type == "*" && range.subtype != "*")) return std::nullopt;
  while (!(element = withoutBlanks(element)).empty()) {
    if (element.front() != ';') return std::nullopt;
    element = withoutBlanks(element.substr(1));
    if (element.empty() || element.front() == ';') continue;
    const std::string_view name = takeToken(element);
    if (name.empty() || element.empty() || element.front() != '=') return std::nullopt;
    element.remove_prefix(1);
    const std::string_view value = takeValue(element);
    if (value.empty()) return std::nullopt;
    if (!text::equalsIgnoringAsciiCase(name, "q")) continue;
    const std::optional<int> quality = qualityOf(value);
    if (!quality) return std::nullopt;
    range.quality = *quality;
  }
  return range;
}

std::vector<MediaRange> mediaRanges(std::string_view list) {
  std::vector<MediaRange> ranges;
  while (!list.empty()) {
    const std::string_view element = withoutBlanks(takeElement(list));
    if (element.empty()) continue;
    if (const std::optional<MediaRange> range = mediaRange(element)) ranges.push_back(*range);
  }
  return ranges;
}

// How closely a range names type/subtype: 2 itself, 1 "type/*", 0 "*/*"; -1 when it does not.
int closeness(const MediaRange& range, std::string_view type, std::string_view subtype) {
  if (range.type == "*") return 0;
  if (!text::equalsIgnoringAsciiCase(range.type, type)) return -1;
  if (range.subtype == "*") return 1;
  return text::equalsIgnoringAsciiCase(range.subtype, subtype) ? 2 : -1;
}

// The q-value that the closest ranges naming type/subtype give it (the highest of them, when several
// are as close), counting only ranges at least leastCloseness close; 0 when none names it.
int qualityFor(const std::vector<MediaRange>& ranges, std::string_view type, std::string_view subtype,
               int leastCloseness) {
  int best = -1;
  int quality = 0;
  for (const MediaRange& range : ranges) {
    const int close = closeness(range, type, subtype);
    if (close < leastCloseness || close < best) continue;
    quality = close > best ? range.quality : std::max(quality, range.quality);
    best = close;
  }
  return quality;
}

}  // namespace

AnswerForm answerFormFor(std::optional<std::string_view> accept) {
  if (!accept) return AnswerForm::plain;
  const std::vector<MediaRange> ranges = mediaRanges(*accept);
  const int json = qualityFor(ranges, "application", "json", 2);
  const int plain = qualityFor(ranges, "text", "plain", 0);
  return json > plain ? AnswerForm::json : AnswerForm::plain;
}

}  // namespace exchange
