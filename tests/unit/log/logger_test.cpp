// Record shapes and the guarantee that concurrent records never mix.
#include "log/logger.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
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

// A sink that refuses every write while it is told a reason, as a full disk or a locked file does.
class RefusingSink final : public logging::LogSink {
 public:
  RefusingSink(std::vector<std::string>& written, const std::optional<std::string>& refusing)
      : written_(written), refusing_(refusing) {}
  failure::Result<void> write(std::string_view record) override {
    if (refusing_) return failure::Failure{112, *refusing_};
    written_.emplace_back(record);
    return {};
  }

 private:
  std::vector<std::string>& written_;
  const std::optional<std::string>& refusing_;
};

// Records that cannot be written are counted, told to the listener once when they start and once
// when one is written again, and the first record written again is preceded by one that tells the
// loss.
TEST(LoggerTest, RecordsThatCannotBeWrittenAreToldUntilOneIsWrittenAgain) {
  std::vector<std::string> written;
  std::optional<std::string> refusing;
  int minute = 0;
  logging::Logger log(std::make_unique<RefusingSink>(written, refusing),
                      [&minute] { return platform::LocalTime{2026, 3, 7, 9, minute++, 0}; });
  std::vector<std::optional<logging::LogWriteFailure>> told;
  log.setWriteListener([&told](const std::optional<logging::LogWriteFailure>& failure) { told.push_back(failure); });
  EXPECT_TRUE(told.empty()) << "nothing to tell while records are written";

  log.write("first");
  refusing = "There is not enough space on the disk.";
  log.write("second");
  refusing = "Access denied.";
  log.write("third");
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(told[0]);
  EXPECT_EQ(told[0]->error, "There is not enough space on the disk.");
  const std::optional<logging::LogWriteFailure> failing = log.writeFailure();
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->error, "Access denied.") << "the last reason";
  EXPECT_EQ(failing->since.minute, 1) << "when the first was lost";
  EXPECT_EQ(failing->dropped, 2u);

  // A listener set while records are lost is told at once.
  std::vector<std::optional<logging::LogWriteFailure>> toldLater;
  log.setWriteListener([&toldLater](const std::optional<logging::LogWriteFailure>& failure) { toldLater.push_back(failure); });
  ASSERT_EQ(toldLater.size(), 1u);
  EXPECT_TRUE(toldLater[0]);

  refusing.reset();
  log.write("fourth");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], "2026/03/07 09:00:00 first\n");
  EXPECT_EQ(written[1],
            "2026/03/07 09:03:00 \n2026-03-07T09:03:00Z log.txt: 2 record(s) since 2026-03-07T09:01:00Z could not be "
            "written: Access denied.\n\n");
  EXPECT_EQ(written[2], "2026/03/07 09:03:00 fourth\n");
  ASSERT_EQ(toldLater.size(), 2u);
  EXPECT_FALSE(toldLater[1]) << "written again";
  EXPECT_FALSE(log.writeFailure());
  log.write("fifth");
  EXPECT_EQ(toldLater.size(), 2u) << "told on changes only";
}
