// The cap on open connections: which connection makes room for a new one, and when none does.
#include "http/connection_table.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <string>
#include <vector>

#include "http/connection.hpp"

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
  table_.requestStarted(fresh);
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
  for (std::uintptr_t socket : {20u, 21u, 22u}) table_.requestStarted(admit(socket, Admission::admitted));
  http::ConnectionId refused = 99;
  EXPECT_EQ(table_.admit(30, refused), Admission::refused);
  EXPECT_TRUE(aborted_.empty());
  EXPECT_EQ(table_.open(), 3u);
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

TEST(ReadBufferTest, ExcessIsGivenBackAndUnreadBytesStay) {
  boost::beast::flat_buffer buffer;
  buffer.commit(boost::asio::buffer_copy(buffer.prepare(1024 * 1024), boost::asio::buffer(std::string(1024 * 1024, 'h'))));
  buffer.consume(1024 * 1024 - 5);
  http::giveBackExcess(buffer);
  EXPECT_LE(buffer.capacity(), http::kKeptBufferBytes);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "hhhhh");

  boost::beast::flat_buffer small;
  small.prepare(1000);
  const std::size_t capacity = small.capacity();
  http::giveBackExcess(small);
  EXPECT_EQ(small.capacity(), capacity) << "a small buffer is kept for the next request";
}

}  // namespace
