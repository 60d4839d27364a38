// The table of refused origins and hosts: counted per value, the most recent first, and bounded
// however many distinct values come.
#include "status/refusals.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

class RefusalTableTest : public testing::Test {
 protected:
  int tick_ = 0;
  status::RefusalTable table_{[this] { return "t" + std::to_string(++tick_); }, 3};
};

TEST_F(RefusalTableTest, CountsEachValueAndKeepsItsLastTime) {
  table_.record(status::RefusalKind::origin, "https://pos.exmaple");
  table_.record(status::RefusalKind::host, "evil.example");
  table_.record(status::RefusalKind::origin, "https://pos.exmaple");
  // The same text as a host is another refusal.
  table_.record(status::RefusalKind::host, "https://pos.exmaple");
  const std::vector<status::RefusalFacts> refusals = table_.mostRecentFirst();
  ASSERT_EQ(refusals.size(), 3u);
  EXPECT_EQ(refusals[0].kind, status::RefusalKind::host);
  EXPECT_EQ(refusals[0].value, "https://pos.exmaple");
  EXPECT_EQ(refusals[0].times, 1u);
  EXPECT_EQ(refusals[1].kind, status::RefusalKind::origin);
  EXPECT_EQ(refusals[1].times, 2u);
  EXPECT_EQ(refusals[1].last, "t3");
  EXPECT_EQ(refusals[2].value, "evil.example");
}

TEST_F(RefusalTableTest, AFloodOfDistinctValuesKeepsOnlyTheMostRecent) {
  table_.record(status::RefusalKind::origin, "https://typo.example");
  for (int n = 0; n < 10000; ++n) table_.record(status::RefusalKind::origin, "https://flood" + std::to_string(n));
  const std::vector<status::RefusalFacts> refusals = table_.mostRecentFirst();
  ASSERT_EQ(refusals.size(), 3u);
  EXPECT_EQ(refusals[0].value, "https://flood9999");
  EXPECT_EQ(refusals[2].value, "https://flood9997");
  // A value seen again comes back to the top with its count.
  table_.record(status::RefusalKind::origin, "https://flood9997");
  EXPECT_EQ(table_.mostRecentFirst()[0].value, "https://flood9997");
  EXPECT_EQ(table_.mostRecentFirst()[0].times, 2u);
}

TEST_F(RefusalTableTest, ALongValueIsKeptInPartWithoutSplittingACharacter) {
  std::string value(status::RefusalTable::kKeptValueBytes - 1, 'a');
  value += "\xC3\xA9";  // é across the limit
  value += std::string(5000, 'b');
  table_.record(status::RefusalKind::host, value);
  const std::string kept = table_.mostRecentFirst()[0].value;
  EXPECT_EQ(kept, std::string(status::RefusalTable::kKeptValueBytes - 1, 'a'));
  table_.record(status::RefusalKind::host, value + "c");
  EXPECT_EQ(table_.mostRecentFirst()[0].times, 2u) << "the same page, refused again";
}

TEST(RefusalTableDefaults, KeepsTwentyValues) {
  status::RefusalTable table([] { return std::string("now"); });
  for (int n = 0; n < 100; ++n) table.record(status::RefusalKind::origin, std::to_string(n));
  EXPECT_EQ(table.mostRecentFirst().size(), status::RefusalTable::kKeptValues);
  EXPECT_EQ(status::RefusalTable::kKeptValues, 20u);
}

}  // namespace
