// The times of the journal's lines: written as the local time with its offset, held as an instant
// that gives the text back byte for byte, and any other value held as it was written.
#include "outcomes/line_time.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <random>

namespace {

namespace json = boost::json;

TEST(IsoLocalTimeTest, OffsetsEitherSideOfUtc) {
  EXPECT_EQ(outcomes::isoLocalTime({2026, 1, 2, 3, 4, 5, 0}), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(outcomes::isoLocalTime({2026, 1, 2, 3, 4, 5, -210}), "2026-01-02T03:04:05-03:30");
  EXPECT_EQ(outcomes::isoLocalTime({2026, 1, 2, 3, 4, 5, 345}), "2026-01-02T03:04:05+05:45");
}

// Every value comes back as it was written, whether it is held as an instant or as written.
TEST(LineTimeTest, GivesBackWhatWasWritten) {
  struct Case {
    const char* what;
    json::value written;
  };
  const Case cases[] = {
      {"as this program writes it", "2026-12-17T09:30:05+01:00"},
      {"west of UTC", "2026-01-02T03:04:05-03:30"},
      {"UTC written as -00:00", "2026-12-17T09:30:05-00:00"},
      {"hour 24, the next midnight", "2026-12-17T24:00:00+01:00"},
      {"an offset of 75 minutes past the hour", "2026-12-17T09:30:05+01:75"},
      {"a space before a one-digit hour", "2026-12-17T 9:30:05+01:00"},
      {"a day that does not exist", "2026-02-30T09:30:05+01:00"},
      {"a space for the T", "2026-12-17 09:30:05+01:00"},
      {"UTC as Z", "2026-12-17T08:30:05Z"},
      {"a number", 1797496205000},
      {"null", nullptr},
  };
  for (const Case& c : cases) {
    const outcomes::LineTime time(c.written);
    EXPECT_EQ(time.written(), c.written) << c.what;
    EXPECT_EQ(json::serialize(time.written()), json::serialize(c.written)) << c.what;
  }
}

// Any local time with any offset in whole minutes, across years, leap days and day ends.
TEST(LineTimeTest, EveryTimeThisProgramWritesComesBackTheSame) {
  std::mt19937 random(1797);
  auto between = [&random](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };
  for (int i = 0; i < 20000; ++i) {
    const int year = between(1970, 2100);
    const int month = between(1, 12);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const platform::LocalTime local{year,           month,          between(1, days[month - 1]), between(0, 23),
                                    between(0, 59), between(0, 59), between(-14 * 60, 14 * 60)};
    const std::string text = outcomes::isoLocalTime(local);
    const outcomes::LineTime time{json::value(text)};
    ASSERT_EQ(time.written(), json::value(text)) << text;
  }
}

}  // namespace
