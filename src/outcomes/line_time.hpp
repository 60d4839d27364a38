#pragma once
// The times a journal line holds: when an operation started (inicio) and when it ended (fin).
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace outcomes {

// "2026-12-17T09:30:05+01:00": the local time with its offset from UTC.
std::string isoLocalTime(const platform::LocalTime& time);

// The local time at that offset of an instant in milliseconds since 1970.
platform::LocalTime localTimeOf(std::int64_t instant, int utcOffsetMinutes);

// A time as a line holds it. A text as isoLocalTime writes it is held as its instant and offset,
// which give it back byte for byte in less room than the text; any other value (written by another
// version, or by hand) is held as written.
class LineTime {
 public:
  explicit LineTime(boost::json::value written);

  // The value as the line holds it.
  boost::json::value written() const;

 private:
  std::int64_t milliseconds_ = 0;
  std::int16_t utcOffsetMinutes_ = 0;
  // Set when the instant and offset do not give the value back.
  std::unique_ptr<boost::json::value> asWritten_;
};

}  // namespace outcomes
