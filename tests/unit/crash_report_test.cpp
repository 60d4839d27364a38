#include "shell/crash_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "shell/supervision.hpp"

namespace shell {
namespace {

TEST(CrashReport, MarkerBlankDescriptionThenTheTrace) {
  EXPECT_EQ(crashReport(kFaultMarker, "access violation", "\ta.dll+0x1\n\tb.exe+0x2\n"),
            "proxyzelka fault: access violation\n\ta.dll+0x1\n\tb.exe+0x2\n");
  EXPECT_EQ(crashReport(kPanicMarker, "x", "\tframe"), "proxyzelka panic: x\n\tframe\n");
  EXPECT_EQ(crashReport(kPanicMarker, "x", ""), "proxyzelka panic: x\n");
}

void throwFromAThread(std::function<void()> thrower) {
  installTerminateReport();
  std::thread(std::move(thrower)).join();
}

TEST(CrashReportDeathTest, UncaughtExceptionsAndTerminateEndWithAReportAndStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(throwFromAThread([] { throw std::runtime_error("boom"); }), ::testing::ExitedWithCode(2),
              "^proxyzelka panic: uncaught exception: boom\n.+");
  EXPECT_EXIT(throwFromAThread([] { throw 42; }), ::testing::ExitedWithCode(2),
              "^proxyzelka panic: uncaught exception of a type not derived from std::exception\n");
  EXPECT_EXIT(
      {
        installTerminateReport();
        std::terminate();
      },
      ::testing::ExitedWithCode(2), "^proxyzelka panic: std::terminate called\n.+");
}

TEST(CrashReportDeathTest, OnlyTheFirstFaultIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        claimCrashReport();
        claimCrashReport();
        endWithCrashReport(kPanicMarker, "never written", "");
      },
      ::testing::ExitedWithCode(2), "^$");
}

}  // namespace
}  // namespace shell
