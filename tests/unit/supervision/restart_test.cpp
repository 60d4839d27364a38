#include "supervision/restart.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace supervision {
namespace {

using namespace std::chrono_literals;
using TimePoint = RestartPolicy::TimePoint;

TEST(Restart, WhichEndsAreWorthARestart) {
  const struct {
    ChildEnd end;
    bool restart;
  } cases[] = {
      {ChildEnded{0}, false},   // Salir, log-off, -help
      {ChildEnded{2}, false},   // a bad option
      {ChildEnded{3}, false},   // another copy of the session serves the port
      {ChildEnded{1}, true},    // the copy could not open the log
      {ChildEnded{7}, true},
      {ChildEnded{-1073741819}, true},  // ended from outside with an exception's code
      {ChildCrashed{"proxyzelka fault: access violation\n"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::holds_alternative<ChildEnded>(c.end) ? std::get<ChildEnded>(c.end).exitStatus : -2);
    EXPECT_EQ(worthRestarting(c.end), c.restart);
  }
}

// Ends at the given times after the first: each gets its pause, or none when the policy gives up.
TEST(Restart, PausesGrowAndTheSixthEndWithinTenMinutesGivesUp) {
  const struct {
    const char* name;
    std::vector<std::chrono::seconds> endsAt;
    std::vector<std::optional<std::chrono::milliseconds>> pauses;
  } cases[] = {
      {"one crash: at once", {0s}, {0ms}},
      {"a crash loop", {0s, 1s, 3s, 7s, 15s, 31s}, {0ms, 1000ms, 2000ms, 4000ms, 8000ms, std::nullopt}},
      {"five restarts in ten minutes, the sixth end a little later",
       {0s, 60s, 120s, 180s, 240s, 600s},
       {0ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms}},
      {"calm for ten minutes: at once again", {0s, 1s, 601s}, {0ms, 1000ms, 0ms}},
      {"gave up: the next end is refused too", {0s, 0s, 0s, 0s, 0s, 0s, 1s},
       {0ms, 1000ms, 2000ms, 4000ms, 8000ms, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestartPolicy policy;
    const TimePoint start{};
    std::vector<std::optional<std::chrono::milliseconds>> pauses;
    for (std::chrono::seconds at : c.endsAt) pauses.push_back(policy.next(start + at));
    EXPECT_EQ(pauses, c.pauses);
  }
}

TEST(Restart, TheRecentRestartsAreThoseWithinTheWindow) {
  RestartPolicy policy;
  const TimePoint start{};
  policy.next(start);
  policy.next(start + 5min);
  EXPECT_EQ(policy.recentRestarts(), 2u);
  policy.next(start + 12min);
  EXPECT_EQ(policy.recentRestarts(), 2u);
}

TEST(Restart, HistoryCountsEachEndAndKeepsTheLastOnesHead) {
  RestartHistory history;
  history = afterEnd(history, ChildCrashed{"proxyzelka fault: access violation writing 0x0\n\tdll+0x1\n"}, "t1");
  EXPECT_EQ(history.count, 1u);
  EXPECT_EQ(history.lastCrashTime, "t1");
  EXPECT_EQ(history.lastCrashHead, "proxyzelka fault: access violation writing 0x0\n\tdll+0x1");
  history = afterEnd(history, ChildEnded{7}, "t2");
  EXPECT_EQ(history.count, 2u);
  EXPECT_EQ(history.lastCrashTime, "t2");
  EXPECT_EQ(history.lastCrashHead, "exitStatus == 7");
}

TEST(Restart, CrashHeadIsTheFirstLinesWithinTheirBytes) {
  const std::string longLine(kCrashHeadBytes + 50, 'x');
  const struct {
    std::string text;
    std::string head;
  } cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"one line\n", "one line"},
      {"a\r\nb\n", "a\r\nb"},
      {"1\n2\n3\n4\n5\n6\n", "1\n2\n3\n4"},
      {longLine + "\nnext\n", longLine.substr(0, kCrashHeadBytes)},
  };
  for (const auto& c : cases) EXPECT_EQ(crashHead(c.text), c.head) << c.text;
}

TEST(Restart, HistoryTravelsWholeInItsVariable) {
  const RestartHistory histories[] = {
      {0, "", ""},
      {1, "2027-01-04T15:00:00+01:00", "proxyzelka fault: x\n\tdll+0x1"},
      {4294967295u, "t", "exitStatus == -1\n\nwith an empty line"},
  };
  for (const RestartHistory& history : histories) {
    const RestartHistory read = decodeRestartHistory(encodeRestartHistory(history));
    EXPECT_EQ(read.count, history.count);
    EXPECT_EQ(read.lastCrashTime, history.lastCrashTime);
    EXPECT_EQ(read.lastCrashHead, history.lastCrashHead);
  }
}

TEST(Restart, AValueNotOfOursIsNoRestart) {
  for (const char* value : {"", "3", "3\nno head line", "x\nt\nh", "\nt\nh", "-1\nt\nh", "4294967296\nt\nh", "2 \nt\nh"}) {
    const RestartHistory read = decodeRestartHistory(value);
    EXPECT_EQ(read.count, 0u) << value;
    EXPECT_EQ(read.lastCrashHead, "") << value;
  }
}

TEST(Restart, TheServingCopyTakesItsHistoryOutOfItsEnvironment) {
  std::map<std::string, std::string, std::less<>> environment{
      {std::string(kRestartHistoryVariable), "2\nt\nexitStatus == 9"}, {"OTHER", "kept"}};
  auto read = [&](std::string_view name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
  };
  auto remove = [&](std::string_view name) { environment.erase(std::string(name)); };
  const RestartHistory history = takeRestartHistory(read, remove);
  EXPECT_EQ(history.count, 2u);
  EXPECT_EQ(history.lastCrashHead, "exitStatus == 9");
  EXPECT_EQ(environment.size(), 1u);
  EXPECT_EQ(takeRestartHistory(read, remove).count, 0u);
}

}  // namespace
}  // namespace supervision
