// Accepting: binding the address, a thread of its own per connection, room at the connection cap, the
// accept loop's end. Against real sockets on loopback.
#include "http/listener.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <string>
#include <thread>

#include "loopback_server.hpp"
#include "thread_stack.hpp"

namespace {

using namespace std::chrono_literals;
using testserver::Client;
using testserver::ServerTest;
using testserver::answering;
using testserver::bodyOf;

TEST_F(ServerTest, ConnectionThreadsHaveTheirSmallStack) {
  http::ServerSettings settings;
  std::size_t handlerStack = 0;
  start([&](exchange::ResponseWriter& w, exchange::Request&) {
    handlerStack = testthread::currentStackBytes();
    exchange::ResponseWithJSON(w, "ok", 200);
  }, settings);
  Client client(port());
  client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(client.readUntil("ok")), "ok");
  EXPECT_GE(handlerStack, settings.connectionStackBytes);
  EXPECT_LE(handlerStack, settings.connectionStackBytes * testthread::kSanitizerStackFactor);
}

TEST_F(ServerTest, AtTheConnectionCapTheLongestIdleMakesRoomAndBusyOnesAreKept) {
  http::ServerSettings settings;
  settings.maxConnections = 2;
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start([&](exchange::ResponseWriter& w, exchange::Request& r) {
    if (r.path() == "/hold") {
      inside.set_value();
      released.wait();
    }
    exchange::ResponseWithJSON(w, std::string(r.path()), 200);
  }, settings);
  Client busy(port());
  busy.send("GET /hold HTTP/1.1\r\nHost: a\r\n\r\n");
  inside.get_future().wait();
  Client idle(port());
  std::this_thread::sleep_for(100ms);

  // The idle connection makes room; the one in the middle of a request stays.
  Client till(port());
  till.send("GET /ping HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(till.readUntil("/ping")), "/ping");
  EXPECT_TRUE(idle.closedByServer());

  // Now one open connection is in a request, the other answered and waiting (once its thread has
  // seen its answer out): the answered one goes next.
  std::this_thread::sleep_for(200ms);
  Client next(port());
  next.send("GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(next.readUntil("/next")), "/next");
  EXPECT_TRUE(till.closedByServer());

  release.set_value();
  EXPECT_EQ(bodyOf(busy.readUntil("/hold")), "/hold");
  EXPECT_NE(logText().find("http: 2 connections open: closing those that waited longest for a request\n"),
            std::string::npos) << logText();
}

TEST_F(ServerTest, WhenEveryConnectionIsInARequestTheNewOneIsRefused) {
  http::ServerSettings settings;
  settings.maxConnections = 1;
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start([&](exchange::ResponseWriter& w, exchange::Request&) {
    inside.set_value();
    released.wait();
    exchange::ResponseWithJSON(w, "held", 200);
  }, settings);
  Client busy(port());
  busy.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  inside.get_future().wait();
  Client refused(port());
  refused.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(refused.readToEnd(), "");
  release.set_value();
  EXPECT_EQ(bodyOf(busy.readUntil("held")), "held");
  EXPECT_NE(logText().find("each in the middle of a request: refusing new ones\n"), std::string::npos) << logText();
}

TEST_F(ServerTest, TwoConnectionsAreServedAtTheSameTime) {
  std::promise<void> firstInside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start([&](exchange::ResponseWriter& w, exchange::Request& r) {
    if (r.path() == "/first") {
      firstInside.set_value();
      released.wait();
    }
    exchange::ResponseWithJSON(w, std::string(r.path()), 200);
  });
  Client first(port());
  first.send("GET /first HTTP/1.1\r\nHost: a\r\n\r\n");
  firstInside.get_future().wait();
  Client second(port());
  second.send("GET /second HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(second.readUntil("/second")), "/second");
  release.set_value();
  EXPECT_EQ(bodyOf(first.readUntil("/first")), "/first");
}

TEST_F(ServerTest, AcceptLoopEndsWithTheErrorWhenTheListenerFails) {
  start(answering("ok"));
  ::shutdown(static_cast<int>(listener_->nativeHandle()), SHUT_RDWR);
  ASSERT_EQ(serving_.wait_for(5s), std::future_status::ready);
  const http::ListenFailure ended = serving_.get();
  EXPECT_EQ(ended.step, http::ListenFailure::Step::accept);
  EXPECT_FALSE(ended.text.empty());
  listener_.reset();
}

TEST(ListenerTest, PortInUseIsAnErrorNamingTheAddress) {
  http::ListenFailure failure;
  auto first = http::Listener::open("127.0.0.1", "0", failure);
  ASSERT_TRUE(first);
  std::string port = std::to_string(first->port());
  EXPECT_FALSE(http::Listener::open("127.0.0.1", port, failure));
  EXPECT_EQ(failure.text.rfind("listen tcp 127.0.0.1:" + port + ": bind: ", 0), 0u) << failure.text;
  EXPECT_FALSE(http::Listener::open("127.0.0.1", "99999", failure));
  EXPECT_EQ(failure.text, "listen tcp 127.0.0.1:99999: invalid port");
}

// The failure keeps the step, the system's error and the address, so that the bind's refusal can be
// told apart from the rest.
TEST(ListenerTest, AFailedBindKeepsItsStepErrorAndAddress) {
  http::ListenFailure failure;
  auto first = http::Listener::open("127.0.0.1", "0", failure);
  ASSERT_TRUE(first);
  const std::string port = std::to_string(first->port());
  struct Case {
    const char* ip;
    std::string port;
    http::ListenFailure::Step step;
    boost::system::errc::errc_t error;
  };
  const Case cases[] = {
      {"127.0.0.1", port, http::ListenFailure::Step::bind, boost::system::errc::address_in_use},
      {"192.0.2.1", "0", http::ListenFailure::Step::bind, boost::system::errc::address_not_available},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(http::Listener::open(c.ip, c.port, failure)) << c.ip;
    EXPECT_EQ(failure.step, c.step) << c.ip;
    EXPECT_EQ(failure.error, c.error) << c.ip << ": " << failure.error.message();
    EXPECT_EQ(failure.endpoint.address().to_string(), c.ip);
    EXPECT_EQ(std::to_string(failure.endpoint.port()), c.port);
    EXPECT_FALSE(failure.dualStack);
  }
  EXPECT_FALSE(http::Listener::open("", port, failure));
  EXPECT_TRUE(failure.dualStack) << failure.text;
  EXPECT_TRUE(failure.endpoint.address().is_unspecified());
  EXPECT_FALSE(http::Listener::open("127.0.0.1", "99999", failure));
  EXPECT_EQ(failure.step, http::ListenFailure::Step::address);
}

}  // namespace
