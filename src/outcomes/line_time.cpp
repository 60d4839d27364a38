#include "outcomes/line_time.hpp"

#include <boost/json/string.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace outcomes {
namespace {

// The number in decimal, padded with zeros to at least width characters, as printf's %0*d writes it;
// by hand, since a lookup answers with two such times and printf took half of its time.
void appendNumber(std::string& text, int number, int width) {
  char digits[10];
  int count = 0;
  unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) {
    text += '-';
    --width;
  }
  for (int pad = width - count; pad > 0; --pad) text += '0';
  while (count > 0) text += digits[--count];
}

// The number that the count digits at that place write; nullopt unless all of them are digits.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  int number = 0;
  for (const char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Milliseconds since 1970 of a local time; nullopt for a day that does not exist.
std::optional<std::int64_t> millisecondsOf(const platform::LocalTime& t) {
  const std::chrono::year_month_day date{std::chrono::year(t.year), std::chrono::month(static_cast<unsigned>(t.month)),
                                         std::chrono::day(static_cast<unsigned>(t.day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return ((days * 24 + t.hour) * 60 + t.minute - t.utcOffsetMinutes) * 60000 + t.second * 1000;
}

// The local time of a text exactly as isoLocalTime writes it; nullopt for any other text, and for one
// that an instant would not give back (a time of day past 23:59:59, an offset of 60 minutes or more
// past the hour, "-00:00").
std::optional<platform::LocalTime> writtenByIsoLocalTime(std::string_view text) {
  if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':')
    return std::nullopt;
  const std::optional<int> year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2),
                           hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2),
                           second = digitsAt(text, 17, 2), offsetHours = digitsAt(text, 20, 2),
                           offsetMinutes = digitsAt(text, 23, 2);
  if (!year || !month || !day || !hour || !minute || !second || !offsetHours || !offsetMinutes) return std::nullopt;
  const int offset = (text[19] == '-' ? -1 : 1) * (*offsetHours * 60 + *offsetMinutes);
  if (*hour > 23 || *minute > 59 || *second > 59 || *offsetMinutes > 59 || (offset == 0 && text[19] == '-'))
    return std::nullopt;
  return platform::LocalTime{*year, *month, *day, *hour, *minute, *second, offset};
}

}  // namespace

platform::LocalTime localTimeOf(std::int64_t instant, int utcOffsetMinutes) {
  const std::chrono::sys_time<std::chrono::milliseconds> local{
      std::chrono::milliseconds(instant + utcOffsetMinutes * 60000)};
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(local - day);
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count()),
          utcOffsetMinutes};
}

std::string isoLocalTime(const platform::LocalTime& t) {
  const int offset = t.utcOffsetMinutes;
  const int magnitude = std::abs(offset);
  std::string text;
  text.reserve(25);
  appendNumber(text, t.year, 4);
  text += '-';
  appendNumber(text, t.month, 2);
  text += '-';
  appendNumber(text, t.day, 2);
  text += 'T';
  appendNumber(text, t.hour, 2);
  text += ':';
  appendNumber(text, t.minute, 2);
  text += ':';
  appendNumber(text, t.second, 2);
  text += offset < 0 ? '-' : '+';
  appendNumber(text, magnitude / 60, 2);
  text += ':';
  appendNumber(text, magnitude % 60, 2);
  return text;
}

LineTime::LineTime(boost::json::value written) {
  if (const boost::json::string* text = written.if_string()) {
    const std::optional<platform::LocalTime> local = writtenByIsoLocalTime(*text);
    if (const std::optional<std::int64_t> milliseconds = local ? millisecondsOf(*local) : std::nullopt) {
      milliseconds_ = *milliseconds;
      utcOffsetMinutes_ = static_cast<std::int16_t>(local->utcOffsetMinutes);
      return;
    }
  }
  asWritten_ = std::make_unique<boost::json::value>(std::move(written));
}

boost::json::value LineTime::written() const {
  if (asWritten_) return *asWritten_;
  return boost::json::string(isoLocalTime(localTimeOf(milliseconds_, utcOffsetMinutes_)));
}

}  // namespace outcomes
