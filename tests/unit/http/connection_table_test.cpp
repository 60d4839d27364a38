// The cap on open connections: which connection makes room for a new one, when none does; one log
// record per burst.
#include "http/connection_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Admission = http::ConnectionTable::Admission;

class ConnectionTableTest : public testing::Test {
 protected:
  http::ConnectionId admit(std::uintptr_t socket, Admission expected) {
    http::ConnectionId id = 0;
    EXPECT_EQ(table_.admit(socket, id), expected) << socket;
    now_ += 1s;
    return id;
  }

  http::ConnectionTable::Clock::time_point now_{};
  std::vector<std::uintptr_t> aborted_;
  http::ConnectionTable table_{3, [this](std::uintptr_t socket) { aborted_.push_back(socket); },
                               [this] { return now_; }};
};

TEST_F(ConnectionTableTest, AtTheCapTheConnectionWaitingLongestMakesRoom) {
  const http::ConnectionId fresh = admit(10, Admission::admitted);
  const http::ConnectionId keptAlive = admit(11, Admission::admitted);
  admit(12, Admission::admitted);
  // The first connection has had a request answered since: it waits from then on.
  EXPECT_TRUE(table_.requestStarted(fresh));
  table_.requestEnded(fresh);
  now_ += 1s;
  admit(13, Admission::admittedInPlaceOfAnIdleOne);
  admit(14, Admission::admittedInPlaceOfAnIdleOne);
  EXPECT_EQ(aborted_, (std::vector<std::uintptr_t>{11, 12}));
  // Aborted connections count until their threads remove them, but never make room twice.
  EXPECT_EQ(table_.open(), 5u);
  table_.remove(keptAlive);
  EXPECT_EQ(table_.open(), 4u);
  admit(15, Admission::admittedInPlaceOfAnIdleOne);
  EXPECT_EQ(aborted_.back(), 10u);
}

TEST_F(ConnectionTableTest, ConnectionsInARequestAreNeverAbortedAndTheNewOneIsRefusedInstead) {
  for (std::uintptr_t socket : {20u, 21u, 22u}) EXPECT_TRUE(table_.requestStarted(admit(socket, Admission::admitted)));
  http::ConnectionId refused = 99;
  EXPECT_EQ(table_.admit(30, refused), Admission::refused);
  EXPECT_TRUE(aborted_.empty());
  EXPECT_EQ(table_.open(), 3u);
}

TEST_F(ConnectionTableTest, AConnectionAbortedForRoomCannotStartARequest) {
  const http::ConnectionId aborted = admit(1, Admission::admitted);
  const http::ConnectionId kept = admit(2, Admission::admitted);
  admit(3, Admission::admitted);
  admit(4, Admission::admittedInPlaceOfAnIdleOne);
  EXPECT_FALSE(table_.requestStarted(aborted));
  EXPECT_TRUE(table_.requestStarted(kept));
  // Refused, it never counts as in a request: it makes no second room, and the next one aborted is 3.
  admit(5, Admission::admittedInPlaceOfAnIdleOne);
  EXPECT_EQ(aborted_, (std::vector<std::uintptr_t>{1, 3}));
  table_.remove(aborted);
  EXPECT_FALSE(table_.requestStarted(aborted)) << "removed";
}

TEST_F(ConnectionTableTest, RemovedConnectionsFreeTheirPlace) {
  const http::ConnectionId first = admit(1, Admission::admitted);
  admit(2, Admission::admitted);
  admit(3, Admission::admitted);
  table_.remove(first);
  admit(4, Admission::admitted);
  EXPECT_TRUE(aborted_.empty());
}

TEST(BurstRecordTest, OneRecordPerBurst) {
  auto now = std::chrono::steady_clock::time_point{};
  http::BurstRecord record(10s, [&now] { return now; });
  std::string seen;
  for (auto gap : {0s, 1s, 1s, 9s, 10s, 1s, 30s}) {
    now += gap;
    seen += record.startsBurst() ? 'R' : '.';
  }
  EXPECT_EQ(seen, "R...R.R");
}

}  // namespace
