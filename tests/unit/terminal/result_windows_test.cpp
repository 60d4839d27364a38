// Which window titles the closer treats as the payment library's result windows, and what it does
// with one.
#include "terminal/result_windows.hpp"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_log.hpp"

namespace {

TEST(ResultTitlesTest, TheThreeTitlesInUtf8) {
  ASSERT_EQ(terminal::kResultTitles.size(), 3u);
  EXPECT_EQ(terminal::kResultTitles[0], "Operaci\xC3\xB3n Autorizada");
  EXPECT_EQ(terminal::kResultTitles[0].size(), 21u);
  EXPECT_EQ(terminal::kResultTitles[1], "Error Transacci\xC3\xB3n cancelada");
  EXPECT_EQ(terminal::kResultTitles[1].size(), 28u);
  EXPECT_EQ(terminal::kResultTitles[2], "Operaci\xC3\xB3n Denegada");
  EXPECT_EQ(terminal::kResultTitles[2].size(), 19u);
}

TEST(ResultTitlesTest, OnlyExactTitlesMatch) {
  struct Case {
    std::string title;
    bool matches;
  };
  const std::string accepted = "Operaci\xC3\xB3n Autorizada";
  const Case cases[] = {
      {accepted, true},
      {"Error Transacci\xC3\xB3n cancelada", true},
      {"Operaci\xC3\xB3n Denegada", true},
      {"operaci\xC3\xB3n autorizada", false},
      {"OPERACI\xC3\x93N DENEGADA", false},
      {"Operacion Autorizada", false},
      {"Error Transaccion cancelada", false},
      {"Operaci\x6F\xCC\x81n Autorizada", false},  // o followed by a combining accent
      {" " + accepted, false},
      {accepted + " ", false},
      {accepted + ".", false},
      {"Operaci\xC3\xB3n  Denegada", false},
      {accepted.substr(0, 20), false},
      {std::string(accepted) + '\0', false},
      {"Operaci\xF3n Autorizada", false},  // Latin-1 bytes
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal::isResultTitle(c.title), c.matches) << c.title;
}

class CloseStepTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::logger().setSink(std::make_unique<testlog::RecordsSink>(records_)); }
  void TearDown() override { logging::logger().setSink(std::make_unique<logging::StderrSink>()); }
  std::vector<std::string> records_;
};

TEST_F(CloseStepTest, AResultWindowIsLoggedAndThenClosed) {
  for (std::string_view title : terminal::kResultTitles) {
    records_.clear();
    std::size_t recordsWhenClosed = 0;
    int closes = 0;
    terminal::closeIfResultWindow(title, [&] {
      recordsWhenClosed = records_.size();
      ++closes;
    });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(recordsWhenClosed, 1u) << "the record comes before the close request";
    ASSERT_EQ(records_.size(), 1u);
    const std::string& record = records_[0];
    static const std::regex kDateAndStamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    ASSERT_GT(record.size(), 41u);
    EXPECT_TRUE(std::regex_match(record.substr(0, 41), kDateAndStamp)) << record;
    EXPECT_EQ(record.substr(41), " closewindows() " + std::string(title) + "\n\n");
  }
}

TEST_F(CloseStepTest, OtherWindowsAreLeftAlone) {
  int closes = 0;
  for (const char* title : {"Operacion Autorizada", "ZELKA proxy", "", "Default IME"})
    terminal::closeIfResultWindow(title, [&] { ++closes; });
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(records_.empty());
}

TEST(PassMemoryTest, AWindowIsAskedAtOnceThenOnceASecondWhileItStays) {
  using namespace std::chrono_literals;
  terminal::PassMemory memory;
  const auto start = terminal::PassMemory::Clock::time_point{} + 1h;
  std::string asked;
  for (auto at : {0ms, 25ms, 975ms, 1000ms, 1025ms, 1999ms, 2000ms})
    asked += memory.shouldAsk(1, start + at) ? 'A' : '.';
  EXPECT_EQ(asked, "A..A..A");
  EXPECT_TRUE(memory.shouldAsk(2, start + 2001ms)) << "another window is new";
  memory.forgetOlderThan(start + 2001ms);
  EXPECT_TRUE(memory.shouldAsk(1, start + 2002ms)) << "a forgotten handle, reused by a new window";
}

TEST_F(CloseStepTest, PassesLogAndCloseAResultWindowOnceASecond) {
  using namespace std::chrono_literals;
  terminal::PassMemory memory;
  const auto start = terminal::PassMemory::Clock::time_point{} + 1h;
  int closes = 0;
  const std::string title(terminal::kResultTitles[2]);
  for (auto at = 0ms; at < 2500ms; at += 25ms) {
    terminal::visitWindow(7, [&] { return title; }, [&] { ++closes; }, memory, start + at);
    terminal::visitWindow(8, [] { return std::string("ZELKA proxy"); }, [&] { ++closes; }, memory, start + at);
  }
  EXPECT_EQ(closes, 3);
  EXPECT_EQ(records_.size(), 3u);
}

TEST_F(CloseStepTest, AFailureIsLoggedAndThePassGoesOn) {
  terminal::PassMemory memory;
  const auto now = terminal::PassMemory::Clock::now();
  int closes = 0;
  terminal::visitWindow(1, []() -> std::string { throw std::bad_alloc(); }, [&] { ++closes; }, memory, now);
  terminal::visitWindow(2, [] { return std::string(terminal::kResultTitles[0]); },
                        [] { throw std::runtime_error("post failed"); }, memory, now);
  terminal::visitWindow(3, [] { return std::string(terminal::kResultTitles[1]); }, [&] { ++closes; }, memory, now);
  EXPECT_EQ(closes, 1);
  ASSERT_EQ(records_.size(), 4u);
  EXPECT_NE(records_[0].find(" closewindows() failed: std::bad_alloc\n\n"), std::string::npos) << records_[0];
  EXPECT_NE(records_[2].find(" closewindows() failed: post failed\n\n"), std::string::npos) << records_[2];
}

}  // namespace
