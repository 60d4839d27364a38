#include "supervision/crash_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "supervision/supervision.hpp"

namespace supervision {
namespace {

TEST(CrashReport, MarkerBlankDescriptionThenTheTrace) {
  EXPECT_EQ(crashReport(kFaultMarker, "access violation", "\ta.dll+0x1\n\tb.exe+0x2\n"),
            "proxyzelka fault: access violation\n\ta.dll+0x1\n\tb.exe+0x2\n");
  EXPECT_EQ(crashReport(kPanicMarker, "x", "\tframe"), "proxyzelka panic: x\n\tframe\n");
  EXPECT_EQ(crashReport(kPanicMarker, "x", ""), "proxyzelka panic: x\n");
}

[[noreturn]] void exitWith(int status) { std::_Exit(status); }

void throwFromAThread(std::function<void()> thrower) {
  installTerminateReport(exitWith);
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
        installTerminateReport(exitWith);
        std::terminate();
      },
      ::testing::ExitedWithCode(2), "^proxyzelka panic: std::terminate called\n.+");
}

TEST(CrashReportDeathTest, OnlyTheFirstFaultIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installTerminateReport(exitWith);
        claimCrashReport();
        claimCrashReport();
        endWithCrashReport(kPanicMarker, "never written", "");
      },
      ::testing::ExitedWithCode(2), "^$");
}

}  // namespace
}  // namespace supervision
