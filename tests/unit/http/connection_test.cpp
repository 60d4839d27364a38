// One connection's requests: the body read on demand or skipped, "100 Continue", keep-alive, the
// read time-out, malformed heads, a failing handler, a request on a connection aborted for room, the
// read buffer given back. Against real sockets on loopback.
#include "http/connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captured_log.hpp"
#include "exchange/response.hpp"
#include "loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using Admission = http::ConnectionTable::Admission;
using testserver::Client;
using testserver::ServerTest;
using testserver::answering;
using testserver::bodyOf;

// The client holds its body back until told to go on, so a server that waited for the body before
// calling the handler would hang here; the promise shows the handler running while the body is
// still unsent.
TEST_F(ServerTest, ContinueIsSentWhenTheHandlerFirstReadsTheBody) {
  std::promise<void> reading;
  start([&reading](exchange::ResponseWriter& w, exchange::Request& r) {
    reading.set_value();
    std::string body;
    char chunk[16];
    // Reads on while data comes, 16 bytes at most at a time; any other state, be it the end of the
    // body or a failed read, leaves the loop.
    for (exchange::BodyRead read; (read = r.readBody(chunk, sizeof chunk)).state == exchange::BodyRead::State::data;)
      body.append(chunk, read.size);
    exchange::ResponseWithJSON(w, "got " + body, 200);
  });
  Client client(port());
  client.send("POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  reading.get_future().wait();
  EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  EXPECT_EQ(bodyOf(client.readUntil("got hello")), "got hello");
}

TEST_F(ServerTest, UnreadBodyIsSkippedAndTheConnectionCarriesTheNextRequest) {
  start(answering("ok"));
  Client client(port());
  // Both requests go out in one piece with the ten body bytes directly before the second GET:
  // skipping one byte too few or too many would spoil the next request line.
  client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  std::string both = client.readUntil("ok");
  both += client.readUntil("ok");
  EXPECT_EQ(both.find("HTTP/1.1 200"), 0u);
  // Searching from 10 passes the first status line, found at 0.
  EXPECT_NE(both.find("HTTP/1.1 200", 10), std::string::npos);
}

// The client may still send the body or go straight to another request, and the server could not
// tell which of them the next bytes are; closing the connection settles it.
TEST_F(ServerTest, UnreadBodyAwaitingContinueClosesTheConnection) {
  start(answering("busy"));
  Client client(port());
  client.send("POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  std::string response = client.readToEnd();
  EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("100 Continue"), std::string::npos);
}

TEST_F(ServerTest, HandlerFailureIsLoggedAndTheConnectionClosesWithoutAnAnswer) {
  start([](exchange::ResponseWriter& w, exchange::Request& r) {
    if (r.path() == "/fail") throw std::runtime_error("library went away");
    exchange::ResponseWithJSON(w, "fine", 200);
  });
  {
    Client failing(port());
    failing.send("GET /fail HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(failing.readToEnd(), "");
  }
  std::string log = logText();
  EXPECT_EQ(log.find(" http: panic serving 127.0.0.1:"), 19u) << log;
  EXPECT_NE(log.find(": library went away\n"), std::string::npos) << log;
  // The failure ends only the connection it happened on: a new one is served by the same handler.
  Client next(port());
  next.send("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(next.readUntil("fine")), "fine");
}

TEST_F(ServerTest, IdleConnectionIsClosedAfterTheReadTimeout) {
  http::ServerSettings quick;
  quick.readTimeout = 300ms;
  start(answering("ok"), quick);
  Client idle(port());
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(idle.readUntil("ok")), "ok");
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closedByServer());
  // Ten times the time-out, which leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

// The head stops in the middle of a header name, so there is no request to answer: the connection
// just ends, without even an error status.
TEST_F(ServerTest, RequestNotCompleteWithinTheReadTimeoutGetsNoAnswer) {
  http::ServerSettings quick;
  quick.readTimeout = 300ms;
  start(answering("ok"), quick);
  Client slow(port());
  slow.send("GET / HTTP/1.1\r\nHo");
  EXPECT_EQ(slow.readToEnd(), "");
}

TEST_F(ServerTest, MalformedRequestsGetTheirStatusWithoutReachingTheHandler) {
  bool handled = false;
  start([&handled](exchange::ResponseWriter& w, exchange::Request&) {
    handled = true;
    exchange::ResponseWithJSON(w, "no", 200);
  });
  // The statuses themselves are request_head_test's; here a parse error and a broken rule.
  const std::pair<std::string, std::string> cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nHost: a\r\nExpect: soon\r\n\r\n", "HTTP/1.1 417 "},
  };
  for (const auto& [request, statusLine] : cases) {
    SCOPED_TRACE(request);
    Client client(port());
    client.send(request);
    // readToEnd() also needs the server to close after the refusal. Only the start of the status
    // line is compared, which leaves the reason phrase open.
    EXPECT_EQ(client.readToEnd().substr(0, statusLine.size()), statusLine);
  }
  EXPECT_FALSE(handled);
}

TEST_F(ServerTest, KeepAliveFollowsWhatTheClientAsked) {
  start(answering("ok"));
  const std::pair<std::string, bool> cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& [request, kept] : cases) {
    SCOPED_TRACE(request);
    Client client(port());
    // The same request is sent twice at once, so a second answer shows that the connection was
    // kept. HTTP/1.1 keeps it unless told to close, HTTP/1.0 closes it unless asked to keep it.
    client.send(request + request);
    std::string answers = client.readToEnd();
    std::size_t count = 0;
    // Counts the bodies that directly follow a head; ++at moves off the match so that it is not
    // found again.
    for (std::size_t at = 0; (at = answers.find("\r\n\r\nok", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, kept ? 2u : 1u) << answers;
  }
}

TEST_F(ServerTest, HeadJustUnderTheLimitIsServedAndOneOverIsRefused) {
  start(answering("ok"));
  std::string start = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX: ";
  // With the 47 bytes before the padding and the 4 after it, the heads are 1048627 and 1052751
  // bytes long; the limit lies between them.
  for (auto [padding, statusLine] : {std::pair{std::size_t{1048576}, "HTTP/1.1 200 "}, std::pair{std::size_t{1052700}, "HTTP/1.1 431 "}}) {
    Client client(port());
    client.send(start + std::string(padding, 'y') + "\r\n\r\n");
    EXPECT_EQ(client.readToEnd().substr(0, 13), statusLine);
  }
}

// The read buffers of all connections share one budget: while one connection holds a head of about
// a megabyte, two more such heads at once cannot both find room (whichever way their buffers grow,
// the three heads alone are more than the budget), a small one is served, and once the first
// connection has ended its room serves a large head again (one buffer, however it grows, fits).
TEST_F(ServerTest, HeadsBeyondWhatAllConnectionsMayHoldTogetherAre503) {
  http::ServerSettings settings;
  settings.maxBufferedBytes = 3'000'000;
  start(answering("ok"), settings);
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX: " + std::string(1048576, 'y');
  // Three heads are 3 * 1048623 = 3145869 bytes, over the 3000000 allowed. The next check guards
  // the other side: a single buffer has to fit even while a growth holds old and new storage
  // together.
  ASSERT_GT(3 * start.size(), settings.maxBufferedBytes);
  ASSERT_LT(2 * (settings.maxHeadBytes + 65536), settings.maxBufferedBytes);
  auto statusOf = [this](const std::string& request) {
    Client client(port());
    client.send(request);
    return client.readToEnd().substr(0, 13);
  };

  // The head lacks its blank line, so the server keeps waiting for the rest and the buffer keeps
  // its room until the test lets go.
  auto holding = std::make_unique<Client>(port());
  holding->send(start);
  // Until the held head has its room, a large head sent beside it could take that room from it.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       listener_->bufferedBytes() <= start.size() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(listener_->bufferedBytes(), start.size()) << "the held head never reached the server's buffer";
  {
    Client first(port());
    Client second(port());
    first.send(start);
    second.send(start);
    // Either of the two may be the one refused, so both status lines are searched together.
    const std::string answers = first.readUntil("\r\n") + "|" + second.readUntil("\r\n");
    EXPECT_NE(answers.find("HTTP/1.1 503 "), std::string::npos) << answers;
  }
  EXPECT_EQ(statusOf("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"), "HTTP/1.1 200 ");
  // Ends the X line and adds the blank line that completes the head.
  holding->send("\r\n\r\n");
  EXPECT_EQ(holding->readToEnd().substr(0, 13), "HTTP/1.1 200 ") << "a head that had its room is served";
  holding.reset();
  std::string status;
  // The server gives the room back when its own side is done with the connection, which can be
  // after the client has gone, so the request is repeated until it is served or ten seconds are
  // over.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       status != "HTTP/1.1 200 " && std::chrono::steady_clock::now() < deadline;)
    status = statusOf(start + "\r\n\r\n");
  EXPECT_EQ(status, "HTTP/1.1 200 ");
}

TEST_F(ServerTest, HandlersSeeTheKeptHeadersInAnyLetterCase) {
  // X-Other is sent but comes out as absent: the request does not keep every header. A repeated
  // Origin is joined with ", ", and a missing Host is accepted in HTTP/1.0.
  start([](exchange::ResponseWriter& w, exchange::Request& r) {
    auto shown = [&r](std::string_view name) { return std::string(r.header(name).value_or("(none)")); };
    exchange::ResponseWithJSON(w, shown("host") + "|" + shown("Origin") + "|" + shown("ACCESS-CONTROL-REQUEST-METHOD") +
                                      "|" + shown("Access-Control-Request-Private-Network") + "|" + shown("X-Other"),
                               200);
  });
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:2704\r\norigin: null\r\nAccess-Control-Request-Method: POST\r\n"
       "access-control-request-private-network: true\r\nX-Other: 1\r\n\r\n",
       "127.0.0.1:2704|null|POST|true|(none)"},
      {"GET / HTTP/1.1\r\nHost: a\r\nOrigin: https://a.example\r\nOrigin: https://b.example\r\n\r\n",
       "a|https://a.example, https://b.example|(none)|(none)|(none)"},
      {"GET / HTTP/1.0\r\n\r\n", "(none)|(none)|(none)|(none)|(none)"},
  };
  for (const auto& [request, seen] : cases) {
    SCOPED_TRACE(request);
    Client client(port());
    client.send(request);
    EXPECT_EQ(bodyOf(client.readUntil(seen)), seen);
  }
}

// A connection served on a thread of its own over loopback, in a table with room for one. The
// table's abort is only recorded and leaves the socket readable: that is the state of a connection
// aborted for room just after its request's head was read, before it could count as in a request.
class AbortedForRoom {
 public:
  AbortedForRoom() {
    // Connecting before accept() works on one thread because the listening socket queues the
    // connection. The place in the table is taken before the thread starts, since the thread is
    // given the id.
    client_.connect(acceptor_.local_endpoint());
    acceptor_.accept(served_);
    EXPECT_EQ(table_.admit(static_cast<std::uintptr_t>(served_.native_handle()), id_), Admission::admitted);
    serving_ = std::thread([this] {
      http::serveConnection(service_, served_, http::ConnectionSlot{table_, id_});
      served_.close();
    });
  }
  ~AbortedForRoom() {
    // The thread uses the members, so it has to end before they are destroyed; restOfConnection()
    // may have joined it already.
    if (serving_.joinable()) serving_.join();
  }

  void send(std::string_view text) { boost::asio::write(client_, boost::asio::buffer(text.data(), text.size())); }

  std::string readAnswer() {
    boost::asio::read_until(client_, boost::asio::dynamic_buffer(received_), "answered");
    // read_until() may take in more than the text up to the marker; handing everything out leaves
    // received_ empty for the next answer.
    return std::exchange(received_, {});
  }

  // A new connection comes at the cap: this one, waiting for a request, makes room.
  void abortForRoom() {
    // The 1 passed below as the newcomer's socket is no real handle, which is enough because the
    // table's callback only records numbers.
    http::ConnectionId newcomer = 0;
    // Once its answer is out, the connection counts as waiting only when its thread has seen it go.
    while (table_.admit(1, newcomer) == Admission::refused) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(aborted_, std::vector<std::uintptr_t>{static_cast<std::uintptr_t>(served_.native_handle())});
  }

  // Everything the server still sends until the connection ends.
  std::string restOfConnection() {
    boost::system::error_code ec;
    boost::asio::read(client_, boost::asio::dynamic_buffer(received_), ec);
    // After the join handled() is final: no request can still be on its way to the handler.
    serving_.join();
    return std::exchange(received_, {});
  }

  int handled() const { return handled_.load(); }

 private:
  static http::ServerSettings settings() {
    http::ServerSettings settings;
    // Bounds the wait in restOfConnection() should the connection stay open.
    settings.readTimeout = 2s;
    return settings;
  }

  // Members are built in this order and destroyed in reverse: the sockets need the context, the
  // logger its text, the service the logger and the headers. serving_ is last and gets its thread
  // only in the constructor body, when everything the thread uses exists.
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
    // The abort comes before the payment is sent, yet the socket still delivers it; refusing to
    // start the request is what must keep it from the handler. With one request answered before,
    // the count has to stay at 1.
    connection.abortForRoom();
    connection.send(payment);
    EXPECT_EQ(connection.restOfConnection(), "") << "no answer can follow an abort";
    EXPECT_EQ(connection.handled(), c.answeredBefore) << "the payment must not run";
  }
}

TEST(ReadBufferTest, ExcessIsGivenBackAndUnreadBytesStay) {
  boost::beast::flat_buffer buffer;
  // consume() only moves the read position, so the megabyte stays allocated with five unread bytes
  // in it until the excess is given back.
  buffer.commit(boost::asio::buffer_copy(buffer.prepare(1024 * 1024), boost::asio::buffer(std::string(1024 * 1024, 'h'))));
  buffer.consume(1024 * 1024 - 5);
  http::giveBackExcess(buffer);
  EXPECT_LE(buffer.capacity(), http::kKeptBufferBytes);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "hhhhh");

  boost::beast::flat_buffer small;
  // prepare() alone allocates, so the buffer has a capacity though nothing readable is in it.
  small.prepare(1000);
  const std::size_t capacity = small.capacity();
  http::giveBackExcess(small);
  EXPECT_EQ(small.capacity(), capacity) << "a small buffer is kept for the next request";
}

}  // namespace
