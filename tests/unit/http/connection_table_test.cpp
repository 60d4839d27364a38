// The cap on open connections: which connection makes room for a new one, when none does, and that
// a request read on a connection aborted for room never reaches its handler.
#include "http/connection_table.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.hpp"
#include "exchange/response.hpp"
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

// A connection served on a thread of its own over loopback, in a table with room for one. The
// table's abort is only recorded and leaves the socket readable: that is the state of a connection
// aborted for room just after its request's head was read, before it could count as in a request.
class AbortedForRoom {
 public:
  AbortedForRoom() {
    client_.connect(acceptor_.local_endpoint());
    acceptor_.accept(served_);
    EXPECT_EQ(table_.admit(static_cast<std::uintptr_t>(served_.native_handle()), id_), Admission::admitted);
    serving_ = std::thread([this] {
      http::serveConnection(service_, served_, http::ConnectionSlot{table_, id_});
      served_.close();
    });
  }
  ~AbortedForRoom() {
    if (serving_.joinable()) serving_.join();
  }

  void send(std::string_view text) { boost::asio::write(client_, boost::asio::buffer(text.data(), text.size())); }

  std::string readAnswer() {
    boost::asio::read_until(client_, boost::asio::dynamic_buffer(received_), "answered");
    return std::exchange(received_, {});
  }

  // A new connection comes at the cap: this one, waiting for a request, makes room.
  void abortForRoom() {
    http::ConnectionId newcomer = 0;
    // Once its answer is out, the connection counts as waiting only when its thread has seen it go.
    while (table_.admit(1, newcomer) == Admission::refused) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(aborted_, std::vector<std::uintptr_t>{static_cast<std::uintptr_t>(served_.native_handle())});
  }

  // Everything the server still sends until the connection ends.
  std::string restOfConnection() {
    boost::system::error_code ec;
    boost::asio::read(client_, boost::asio::dynamic_buffer(received_), ec);
    serving_.join();
    return std::exchange(received_, {});
  }

  int handled() const { return handled_.load(); }

 private:
  static http::ServerSettings settings() {
    http::ServerSettings settings;
    settings.readTimeout = 2s;
    return settings;
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_, {boost::asio::ip::address_v4::loopback(), 0}};
  boost::asio::ip::tcp::socket client_{context_};
  boost::asio::ip::tcp::socket served_{context_};
  std::vector<std::uintptr_t> aborted_;
  http::ConnectionTable table_{1, [this](std::uintptr_t socket) { aborted_.push_back(socket); }};
  http::ConnectionId id_ = 0;
  std::atomic<int> handled_{0};
  std::string logText_;
  logging::Logger log_{std::make_unique<testlog::TextSink>(logText_)};
  http::StandingHeaders standingHeaders_;
  http::Service service_{[this](exchange::ResponseWriter& w, exchange::Request&) {
                           ++handled_;
                           exchange::ResponseWithJSON(w, "answered", 200);
                         },
                         settings(), log_, standingHeaders_};
  std::string received_;
  std::thread serving_;
};

TEST(AbortedForRoomTest, RequestOnAConnectionAbortedForRoomNeverReachesItsHandler) {
  constexpr std::string_view payment =
      "POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: 34\r\n\r\n{\"importe\":\"12.50\",\"numero\":\"F-1\"}";
  struct Case {
    const char* connection;
    int answeredBefore;  // requests answered on it before the abort
  };
  for (const Case& c : {Case{"fresh", 0}, Case{"kept alive", 1}, Case{"kept alive, two answered", 2}}) {
    SCOPED_TRACE(c.connection);
    AbortedForRoom connection;
    for (int i = 0; i < c.answeredBefore; ++i) {
      connection.send("GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\n");
      EXPECT_NE(connection.readAnswer().find("200 OK"), std::string::npos);
    }
    connection.abortForRoom();
    connection.send(payment);
    EXPECT_EQ(connection.restOfConnection(), "") << "no answer can follow an abort";
    EXPECT_EQ(connection.handled(), c.answeredBefore) << "the payment must not run";
  }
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
