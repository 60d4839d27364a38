// Every way the program ends: the options, the supervision's outcome, a crash and the exit step.
#include "app/endings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "memory_journal_store.hpp"
#include "outcomes/journal.hpp"

namespace {

using supervision::ChildCrashed;
using supervision::ChildEnded;
using supervision::SupervisedRole;
using supervision::SupervisionFailed;

// The native logger writes to standard error, where the death tests read the log records.
const std::string kRecordPrefix = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
const std::string kStampedRecord = "^" + kRecordPrefix + "\n[0-9-]{10}T[0-9:]{8}Z ";

TEST(EndingsDeathTest, EndedWritesTheExitStatusRecordAndEndsWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string record = kStampedRecord + "exitStatus == ";
  EXPECT_EXIT(app::actOnSupervisionOutcome(ChildEnded{0}), ::testing::ExitedWithCode(0), record + "0\n\n$");
  EXPECT_EXIT(app::actOnSupervisionOutcome(ChildEnded{2}), ::testing::ExitedWithCode(2), record + "2\n\n$");
  EXPECT_EXIT(app::actOnSupervisionOutcome(ChildEnded{-559038737}), ::testing::ExitedWithCode(0xEF),
              record + "-559038737\n\n$");
}

TEST(EndingsDeathTest, CrashGoesToPanicHandlerWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::actOnSupervisionOutcome(ChildCrashed{"proxyzelka fault: access violation\n\tproxyzelka.exe+0x10\n"}),
              ::testing::ExitedWithCode(1),
              "^" + kRecordPrefix +
                  "The child panicked:\n\nproxyzelka fault: access violation\n\tproxyzelka.exe\\+0x10\n\n$");
}

TEST(EndingsDeathTest, FailedSupervisionIsAPanicReportWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::actOnSupervisionOutcome(SupervisionFailed{"pipe: no resources"}), ::testing::ExitedWithCode(2),
              "^proxyzelka panic: pipe: no resources\n$");
}

TEST(Endings, SupervisedRoleGoesOn) {
  testing::internal::CaptureStderr();
  app::actOnSupervisionOutcome(SupervisedRole{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(EndingsDeathTest, HelpAndBadOptionsEndWithTheUsage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string usage = "Usage of prog:\n  -ip string\n";
  EXPECT_EXIT(app::optionsOrEnd({"prog", "--help"}), ::testing::ExitedWithCode(0), "^" + usage);
  EXPECT_EXIT(app::optionsOrEnd({"prog", "-x"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -x\n" + usage);
}

TEST(Endings, GoodOptionsAreGivenBack) {
  const app::ListenOptions options = app::optionsOrEnd({"prog", "-port", "8080"});
  EXPECT_EQ(options.ip, "127.0.0.1");
  EXPECT_EQ(options.port, "8080");
}

TEST(EndingsDeathTest, ExitStepLogsAndEndsWithStatus0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  outcomes::Journal journal;
  EXPECT_EXIT(app::onExit(journal), ::testing::ExitedWithCode(0), kStampedRecord + "onExit\\(\\)\n\n$");
}

// A restart would find the operation without its end: the log says which, and what it ended with.
TEST(EndingsDeathTest, TheExitNamesEachOutcomeWhoseEndLineWasNeverWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testjournal::MemoryFiles files;
  outcomes::Journal journal;
  journal.useStore(std::make_unique<testjournal::MemoryStore>(files));
  const std::array<outcomes::RecordedMember, 1> members = {{{"numero", "F-1"}}};
  const outcomes::OperationId id = journal.start("Pago", members).id.value_or(0);
  files.failEveryWrite();
  journal.end(id, std::string("<aprobada/>"));
  EXPECT_EXIT(app::onExit(journal), ::testing::ExitedWithCode(0),
              "operation 1 \\(Pago\\) ended, but its end line never reached operaciones.jsonl: after a restart the "
              "lookup says interrumpida; it ended with \\{\"id\":1,\"fin\":\"[^\"]+\",\"resultado\":\"<aprobada/>\"\\}\n"
              "(.|\n)*onExit\\(\\)\n\n$");
}

// The user is told (the balloon, in the program) after the record and before the end.
TEST(EndingsDeathTest, ASecondCopyLogsTellsAndEndsWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::endAsSecondCopy("2704", [] { std::fputs("told\n", stderr); }), ::testing::ExitedWithCode(3),
              kStampedRecord +
                  "another copy of this session already serves port 2704: ending with status 3\n\ntold\n$");
}

}  // namespace
