#include "supervision/supervision.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace supervision {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

const std::string kPanic(kPanicMarker);
const std::string kFault(kFaultMarker);

// A clock that moves only when the test says so.
struct FakeClock {
  TimePoint now{};
  CrashWatch::Clock clock() {
    return [this] { return now; };
  }
};

// One piece of the stream, read at the given time after the start.
struct Piece {
  std::chrono::milliseconds at;
  std::string text;
};

struct WatchCase {
  const char* name;
  std::vector<Piece> pieces;
  std::string passedOn;
  std::optional<std::string> crashText;
};

class CrashWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CrashWatchTest, PassesTextOnAndHoldsTheReport) {
  const WatchCase& c = GetParam();
  FakeClock time;
  std::size_t next = 0;
  std::string passedOn;
  auto read = [&](std::string& piece) {
    if (next == c.pieces.size()) return false;
    time.now = TimePoint{} + c.pieces[next].at;
    piece = c.pieces[next++].text;
    return true;
  };
  auto write = [&](std::string_view text) { passedOn += text; };
  std::optional<std::string> crashText = watchErrorStream(read, write, time.clock());
  EXPECT_EQ(passedOn, c.passedOn);
  EXPECT_EQ(crashText, c.crashText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashWatchTest,
    ::testing::Values(
        WatchCase{"ordinary_text_is_passed_on", {{0ms, "one\n"}, {10ms, "two\n"}}, "one\ntwo\n", std::nullopt},
        WatchCase{"report_until_the_end_is_the_crash_text",
                  {{0ms, kPanic + " boom\n"}, {5ms, "\ttrace+0x1\n"}},
                  "",
                  kPanic + " boom\n\ttrace+0x1\n"},
        WatchCase{"text_in_front_of_the_marker_is_passed_on_and_not_held",
                  {{0ms, "before " + kFault + " access violation\n"}},
                  "before ",
                  kFault + " access violation\n"},
        WatchCase{"text_before_the_marker_piece_is_passed_on",
                  {{0ms, "usage\n"}, {50ms, kPanic + " x\n"}},
                  "usage\n",
                  kPanic + " x\n"},
        WatchCase{"text_within_the_detection_time_joins_the_report",
                  {{0ms, kPanic + " a\n"}, {299ms, "b\n"}},
                  "",
                  kPanic + " a\nb\n"},
        WatchCase{"text_after_the_detection_time_releases_everything",
                  {{0ms, "x " + kPanic + " a\n"}, {300ms, "b\n"}, {310ms, "c\n"}},
                  "x " + kPanic + " a\nb\nc\n",
                  std::nullopt},
        WatchCase{"held_text_at_the_end_counts_even_after_the_detection_time",
                  {{0ms, kPanic + " a\n"}, {100ms, "b\n"}},
                  "",
                  kPanic + " a\nb\n"},
        WatchCase{"released_text_is_scanned_again_for_a_later_marker",
                  {{0ms, kPanic + " not one\n"}, {400ms, "more\n" + kFault + " real\n"}},
                  kPanic + " not one\nmore\n",
                  kFault + " real\n"},
        WatchCase{"the_marker_that_starts_a_rescanned_report_is_timed_from_then",
                  {{0ms, kPanic + " a\n"}, {400ms, kPanic + " b\n"}, {650ms, "c\n"}},
                  kPanic + " a\n",
                  kPanic + " b\nc\n"},
        WatchCase{"the_panic_marker_is_preferred_over_an_earlier_fault_marker",
                  {{0ms, kFault + " x " + kPanic + " y\n"}},
                  kFault + " x ",
                  kPanic + " y\n"},
        WatchCase{"an_empty_stream_gives_nothing", {}, "", std::nullopt}),
    [](const ::testing::TestParamInfo<WatchCase>& tested) { return std::string(tested.param.name); });

TEST(CrashWatch, ReleasedMarkerIsTheOneThatStartedTheHold) {
  FakeClock time;
  CrashWatch watch(time.clock());
  EXPECT_EQ(watch.take(kFault + "tail"), "");
  time.now += kDetectionTime;
  EXPECT_EQ(watch.take("!"), kFault + "tail!");
  EXPECT_EQ(watch.finish(), std::nullopt);
}

TEST(CrashWatch, EmptyReadsAreNotText) {
  FakeClock time;
  std::vector<Piece> pieces{{0ms, kPanic + " a\n"}, {500ms, ""}};
  std::size_t next = 0;
  std::string passedOn;
  auto read = [&](std::string& piece) {
    if (next == pieces.size()) return false;
    time.now = TimePoint{} + pieces[next].at;
    piece = pieces[next++].text;
    return true;
  };
  auto crashText = watchErrorStream(read, [&](std::string_view text) { passedOn += text; }, time.clock());
  EXPECT_EQ(passedOn, "");
  EXPECT_EQ(crashText, kPanic + " a\n");
}

TEST(SupervisionMarker, NameAndValueAreFortyLowercaseHexDigits) {
  for (std::string_view text : {kSupervisionVariable, kSupervisionValue}) {
    EXPECT_EQ(text.size(), 40u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string_view::npos) << text;
  }
  EXPECT_NE(kSupervisionVariable, kSupervisionValue);
}

TEST(SupervisionRole, OnlyTheExactValueMakesTheSupervisedProcess) {
  std::string value(kSupervisionValue);
  std::string upper = value;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> value;
    bool supervised;
  };
  for (const Case& c : {Case{value, true}, Case{std::nullopt, false}, Case{"", false}, Case{value + "0", false},
                        Case{value.substr(1), false}, Case{upper, false}, Case{" " + value, false}}) {
    std::map<std::string, std::string, std::less<>> environment{{"HOME", "C:\\pos"}};
    if (c.value) environment[std::string(kSupervisionVariable)] = *c.value;
    auto read = [&](std::string_view name) {
      auto found = environment.find(name);
      return found == environment.end() ? std::string() : found->second;
    };
    auto remove = [&](std::string_view name) { environment.erase(std::string(name)); };
    EXPECT_EQ(takeSupervisedRole(read, remove), c.supervised) << c.value.value_or("(unset)");
    EXPECT_EQ(environment.count(std::string(kSupervisionVariable)), c.supervised || !c.value ? 0u : 1u);
    EXPECT_EQ(environment.count("HOME"), 1u);
  }
}

TEST(ChildEnd, CleanExitDropsTheCrashTextAndOtherCodesPassUnchanged) {
  struct Case {
    std::uint32_t exitCode;
    std::optional<std::string> crashText;
    std::int32_t status;
  };
  for (const Case& c : {Case{0, std::nullopt, 0}, Case{0, kPanic + " dropped\n", 0}, Case{2, std::nullopt, 2},
                        Case{0x7FFFFFFF, std::nullopt, 0x7FFFFFFF}, Case{0x80000000, std::nullopt, INT32_MIN},
                        Case{0xC0000409, std::nullopt, -1073740791}, Case{0xDEADBEEF, std::nullopt, -559038737},
                        Case{0xFFFFFFFF, std::nullopt, -1}}) {
    auto end = judgeChildEnd(c.exitCode, c.crashText);
    ASSERT_TRUE(std::holds_alternative<ChildEnded>(end)) << c.exitCode;
    EXPECT_EQ(std::get<ChildEnded>(end).exitStatus, c.status) << c.exitCode;
  }
}

TEST(ChildEnd, ReportAndNonZeroExitIsACrashWithTheWholeReport) {
  std::string report = kFault + " access violation\n\tproxyzelka.exe+0x10\n";
  auto end = judgeChildEnd(2, report);
  ASSERT_TRUE(std::holds_alternative<ChildCrashed>(end));
  EXPECT_EQ(std::get<ChildCrashed>(end).crashText, report);
}

}  // namespace
}  // namespace supervision
