// Every way the program ends: the options, the supervision's outcome, a crash and the exit step.
#include "app/endings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "eventlog/events.hpp"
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

TEST(Endings, RestartIsAskedForByTheOptionsAlone) {
  EXPECT_TRUE(app::restartRequested({"-port", "9000", "-reiniciar"}));
  EXPECT_FALSE(app::restartRequested({"-port", "9000"}));
  EXPECT_FALSE(app::restartRequested({"-reiniciar", "-x"}));
  EXPECT_FALSE(app::restartRequested({"-help", "-reiniciar"}));
}

// A clock the test moves, for the restart handler.
struct RestartClock {
  std::chrono::steady_clock::time_point now{};
  app::RestartClocks clocks() {
    return {[this] { return now; }, [] { return std::string("2027-01-04T15:00:00+01:00"); }};
  }
};

TEST(Endings, WithoutRestartsEveryEndIsTheProgramsAsToday) {
  RestartClock clock;
  const supervision::ChildEndHandler handler = app::childEndHandler(false, clock.clocks());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(handler(ChildCrashed{"proxyzelka fault: x\n"}));
  EXPECT_FALSE(handler(ChildEnded{7}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Endings, AnEndThatARestartCannotMendIsTheProgramsAsToday) {
  RestartClock clock;
  const supervision::ChildEndHandler handler = app::childEndHandler(true, clock.clocks());
  testing::internal::CaptureStderr();
  for (std::int32_t status : {0, 2, 3}) EXPECT_FALSE(handler(ChildEnded{status})) << status;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Endings, ACrashIsLoggedAndTheCopyStartedAgainWithTheHistory) {
  RestartClock clock;
  const supervision::ChildEndHandler handler = app::childEndHandler(true, clock.clocks());
  testing::internal::CaptureStderr();
  const std::optional<supervision::StartAgain> first = handler(ChildCrashed{"proxyzelka fault: x\n\tdll+0x1\n"});
  clock.now += std::chrono::seconds(5);
  const std::optional<supervision::StartAgain> second = handler(ChildEnded{9});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->pause, std::chrono::milliseconds(0));
  EXPECT_EQ(first->history.count, 1u);
  EXPECT_EQ(first->history.lastCrashHead, "proxyzelka fault: x\n\tdll+0x1");
  EXPECT_EQ(first->history.lastCrashTime, "2027-01-04T15:00:00+01:00");
  EXPECT_EQ(second->pause, std::chrono::milliseconds(1000));
  EXPECT_EQ(second->history.count, 2u);
  EXPECT_EQ(second->history.lastCrashHead, "exitStatus == 9");
  EXPECT_THAT(log, testing::MatchesRegex(
                       "^" + kRecordPrefix + "The child panicked:\n\nproxyzelka fault: x\n\tdll\\+0x1\n\n" +
                       kStampedRecord.substr(1) +
                       "starting the serving process again in 0 ms: restart 1 since the program started, 1 of at "
                       "most 5 within 10 minutes\n\n" +
                       kStampedRecord.substr(1) + "exitStatus == 9\n\n" + kStampedRecord.substr(1) +
                       "starting the serving process again in 1000 ms: restart 2 since the program started, 2 of "
                       "at most 5 within 10 minutes\n\n$"));
}

TEST(EndingsDeathTest, TheSixthCrashWithinTenMinutesEndsTheProgramAsToday) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto crashSixTimes = [](supervision::ChildEnd last) {
    RestartClock clock;
    const supervision::ChildEndHandler handler = app::childEndHandler(true, clock.clocks());
    for (int restart = 0; restart < 5; ++restart) {
      if (!handler(ChildCrashed{"proxyzelka fault: x\n"})) std::exit(99);
      clock.now += std::chrono::seconds(30);
    }
    handler(last);
    std::exit(98);
  };
  const std::string givesUp = "the serving process was started again 5 times within 10 minutes: not again\n\n$";
  EXPECT_EXIT(crashSixTimes(ChildCrashed{"proxyzelka fault: sixth\n"}), ::testing::ExitedWithCode(1),
              "The child panicked:\n\nproxyzelka fault: sixth\n\n" + kRecordPrefix + "\n[0-9-]{10}T[0-9:]{8}Z " +
                  givesUp);
  EXPECT_EXIT(crashSixTimes(ChildEnded{7}), ::testing::ExitedWithCode(7), "exitStatus == 7\n\n" + kRecordPrefix +
                                                                             "\n[0-9-]{10}T[0-9:]{8}Z " + givesUp);
}

TEST(Endings, EachRestartIsReportedWithHowTheCopyEndedAndTheCounts) {
  std::vector<eventlog::Event> reported;
  eventlog::setSink([&reported](const eventlog::Event& event) { reported.push_back(event); });
  RestartClock clock;
  const supervision::ChildEndHandler handler = app::childEndHandler(true, clock.clocks());
  testing::internal::CaptureStderr();
  handler(ChildCrashed{"proxyzelka fault: x\n\tdll+0x1\n"});
  clock.now += std::chrono::seconds(5);
  handler(ChildEnded{9});
  handler(ChildEnded{0});  // not restarted: nothing to report
  testing::internal::GetCapturedStderr();
  eventlog::setSink({});
  EXPECT_EQ(reported, (std::vector<eventlog::Event>{eventlog::restarted({"proxyzelka fault: x\n\tdll+0x1", 0, 1, 1, 5, 10}),
                                                    eventlog::restarted({"exitStatus == 9", 1000, 2, 2, 5, 10})}));
}

// In a death test's child: each event reported, on standard error.
void reportToStderr() {
  eventlog::setSink([](const eventlog::Event& event) {
    std::string text = "event " + std::to_string(event.id) + ":";
    for (const std::string& insert : event.strings) text += " [" + insert + "]";
    std::fprintf(stderr, "%s\n", text.c_str());
  });
}

TEST(EndingsDeathTest, GivingUpAndACrashWithoutRestartsAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reportToStderr();
        RestartClock clock;
        const supervision::ChildEndHandler handler = app::childEndHandler(true, clock.clocks());
        for (int restart = 0; restart < 6; ++restart) handler(ChildCrashed{"proxyzelka fault: x\n"});
        std::exit(98);
      },
      ::testing::ExitedWithCode(1), "event 1202: \\[5\\] \\[10\\] \\[proxyzelka fault: x\\]\n$");
  EXPECT_EXIT(
      {
        reportToStderr();
        app::actOnSupervisionOutcome(ChildCrashed{"proxyzelka panic: boom\nline 2\n"});
      },
      ::testing::ExitedWithCode(1), "event 1201: \\[proxyzelka panic: boom\nline 2\\]\n$");
}

TEST(EndingsDeathTest, HelpAndBadOptionsEndWithTheUsage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string usage = "Usage of prog:\n  -ip string\n";
  EXPECT_EXIT(app::optionsOrEnd({"prog", "--help"}), ::testing::ExitedWithCode(0), "^" + usage);
  EXPECT_EXIT(app::optionsOrEnd({"prog", "-x"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -x\n" + usage);
}

TEST(Endings, GoodOptionsAreGivenBack) {
  const options::ListenOptions options = app::optionsOrEnd({"prog", "-port", "8080"});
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
