// Record shapes and the guarantee that concurrent records never mix.
#include "log/logger.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "captured_log.hpp"

namespace {

constexpr platform::LocalTime kMorning{2026, 3, 7, 9, 5, 1};

TEST(RecordTest, PrefixIsLocalDateAndTimeAndANewlineIsAddedOnlyWhenMissing) {
  EXPECT_EQ(logging::makeRecord(kMorning, "text"), "2026/03/07 09:05:01 text\n");
  EXPECT_EQ(logging::makeRecord(kMorning, "text\n"), "2026/03/07 09:05:01 text\n");
  EXPECT_EQ(logging::makeRecord(kMorning, "\ntext\n\n"), "2026/03/07 09:05:01 \ntext\n\n");
  EXPECT_EQ(logging::makeRecord(kMorning, ""), "2026/03/07 09:05:01 \n");
}

TEST(RecordTest, StampHasACapitalTAndAFixedZ) {
  EXPECT_EQ(logging::stamp(kMorning), "2026-03-07T09:05:01Z");
  EXPECT_EQ(logging::stamp({999, 12, 31, 23, 59, 59}), "0999-12-31T23:59:59Z");
}

TEST(RecordTest, FormatReplacesPlaceholdersInOrder) {
  EXPECT_EQ(logging::formatMessage("\n%s exitStatus == %d\n\n", {"STAMP", -1073740791}),
            "\nSTAMP exitStatus == -1073740791\n\n");
  EXPECT_EQ(logging::formatMessage("100%% %s", {"done"}), "100% done");
  EXPECT_EQ(logging::formatMessage("%s and %s", {"one"}), "one and %!s(MISSING)");
  EXPECT_EQ(logging::formatMessage("value %s", {std::string_view("a\0b", 3)}), std::string("value a\0b", 9));
}

TEST(LoggerTest, ListRecordSeparatesValuesByBlanks) {
  std::vector<std::string> writes;
  logging::Logger log(std::make_unique<testlog::RecordsSink>(writes));
  log.println({"Not started", "listen tcp :1: bind: in use"});
  log.println({"", "x"});
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].substr(20), "Not started listen tcp :1: bind: in use\n");
  EXPECT_EQ(writes[1].substr(20), " x\n");
}

TEST(LoggerTest, EachRecordIsOneWriteEvenFromManyThreads) {
  std::vector<std::string> writes;
  logging::Logger log(std::make_unique<testlog::RecordsSink>(writes));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) log.printf("\n%s thread %d record %d\n\n", "STAMP", t, i);
    });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(writes.size(), 4000u);
  for (const std::string& record : writes) {
    EXPECT_EQ(record.find("\nSTAMP thread "), 20u);
    EXPECT_EQ(record.rfind("\n\n"), record.size() - 2);
  }
}

}  // namespace
