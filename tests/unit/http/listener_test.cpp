// The HTTP server against real sockets on loopback, with time-outs shortened for the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http/listener.hpp"
#include "exchange/response.hpp"
#include "captured_log.hpp"
#include "thread_stack.hpp"

namespace {

using namespace std::chrono_literals;

// A client connection with blocking reads that give up after a few seconds.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send(std::string_view data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }

  // Everything until the server closes (or the read times out).
  std::string readToEnd() {
    std::string all;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

  // Reads until the received text holds `marker`.
  std::string readUntil(std::string_view marker) {
    std::string all;
    char chunk[4096];
    while (all.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
  }

  bool closedByServer() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(exchange::Handler handler, http::ServerSettings settings = {}) {
    http::ListenFailure failure;
    listener_ = http::Listener::open("127.0.0.1", "0", failure);
    ASSERT_TRUE(listener_) << failure.text;
    serving_ = std::async(std::launch::async,
                          [this, handler, settings] { return listener_->serve(handler, settings, log_, standingHeaders_); });
  }

  void TearDown() override {
    if (!listener_) return;
    ::shutdown(static_cast<int>(listener_->nativeHandle()), SHUT_RDWR);
    serving_.wait();
    for (int i = 0; i < 500 && listener_->openConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listener_->openConnections(), 0);
  }

  std::uint16_t port() const { return listener_->port(); }

  std::string logText() {
    std::lock_guard<std::mutex> hold(logLock_);
    return logText_;
  }

  std::mutex logLock_;
  std::string logText_;
  logging::Logger log_{std::make_unique<testlog::TextSink>(logText_, &logLock_)};
  http::StandingHeaders standingHeaders_;
  std::unique_ptr<http::Listener> listener_;
  std::future<http::ListenFailure> serving_;
};

exchange::Handler answering(std::string body) {
  return [body](exchange::ResponseWriter& w, exchange::Request&) { exchange::ResponseWithJSON(w, body, 200); };
}

std::string bodyOf(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST_F(ServerTest, BodyUpToTheBufferGetsAContentLengthAndALongerOneIsChunked) {
  struct Case {
    std::size_t size;
    const char* version;
    const char* framing;
  } cases[] = {
      {2048, "1.1", "Content-Length: 2048\r\n"},
      {2049, "1.1", "Transfer-Encoding: chunked\r\n"},
      {2048, "1.0", "Content-Length: 2048\r\n"},
      {5000, "1.0", nullptr},
  };
  std::string body(5000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  start([&body](exchange::ResponseWriter& w, exchange::Request& r) {
    exchange::ResponseWithJSON(w, std::string_view(body).substr(0, std::stoul(std::string(r.rawQuery()))), 200);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes over HTTP/" + c.version);
    Client client(port());
    client.send("GET /?" + std::to_string(c.size) + " HTTP/" + c.version + "\r\nHost: a\r\nConnection: close\r\n\r\n");
    std::string response = client.readToEnd();
    std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
    if (c.framing) {
      EXPECT_NE(head.find(c.framing), std::string::npos) << head;
    }
    if (c.size > 2048) {
      EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    }
    std::string received = bodyOf(response);
    if (head.find("chunked") != std::string::npos) {
      std::string decoded;
      for (std::size_t at = 0;;) {
        std::size_t lineEnd = received.find("\r\n", at);
        std::size_t length = std::stoul(received.substr(at, lineEnd - at), nullptr, 16);
        if (length == 0) break;
        decoded += received.substr(lineEnd + 2, length);
        at = lineEnd + 2 + length + 2;
      }
      received = decoded;
    }
    EXPECT_EQ(received, body.substr(0, c.size));
  }
}

TEST_F(ServerTest, StandingHeadersReachEveryAnswerWrittenAfterTheyAreSet) {
  std::string longBody(3000, 'x');
  start([&longBody](exchange::ResponseWriter& w, exchange::Request& r) {
    if (r.path() == "/long") {
      exchange::ResponseWithJSON(w, longBody, 200);
      return;
    }
    w.setHeader("X-Mark", "the handler's");
    w.writeHeader(404);
  });
  const std::string requests[] = {
      "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
      "GET /long HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n",
  };
  auto headOf = [this](const std::string& request) {
    Client client(port());
    client.send(request);
    std::string response = client.readToEnd();
    return response.substr(0, response.find("\r\n\r\n") + 2);
  };
  EXPECT_NE(headOf(requests[0]).find("X-Mark: the handler's\r\n"), std::string::npos);
  for (const std::string& request : requests) EXPECT_EQ(headOf(request).find("X-Other"), std::string::npos) << request;
  standingHeaders_.set("X-Mark", "1");
  standingHeaders_.set("X-Other", "2");
  // Over the handler's own value, on a whole, a streamed and a malformed request's answer.
  for (const std::string& request : requests) {
    const std::string head = headOf(request);
    EXPECT_NE(head.find("X-Mark: 1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Other: 2\r\n"), std::string::npos) << head;
  }
}

TEST_F(ServerTest, ContinueIsSentWhenTheHandlerFirstReadsTheBody) {
  std::promise<void> reading;
  start([&reading](exchange::ResponseWriter& w, exchange::Request& r) {
    reading.set_value();
    std::string body;
    char chunk[16];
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
  client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  std::string both = client.readUntil("ok");
  both += client.readUntil("ok");
  EXPECT_EQ(both.find("HTTP/1.1 200"), 0u);
  EXPECT_NE(both.find("HTTP/1.1 200", 10), std::string::npos);
}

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
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(ServerTest, RequestNotCompleteWithinTheReadTimeoutGetsNoAnswer) {
  http::ServerSettings quick;
  quick.readTimeout = 300ms;
  start(answering("ok"), quick);
  Client slow(port());
  slow.send("GET / HTTP/1.1\r\nHo");
  EXPECT_EQ(slow.readToEnd(), "");
}

TEST_F(ServerTest, TheWriteTimeoutCountsFromTheAnswerSoALateAnswerStillArrives) {
  http::ServerSettings quick;
  quick.writeTimeout = 300ms;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start(
      [&](exchange::ResponseWriter& w, exchange::Request& r) {
        if (r.path() == "/slow") released.wait();
        exchange::ResponseWithJSON(w, r.path() == "/slow" ? "late" : "Pong", 200);
      },
      quick);
  Client slow(port());
  slow.send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n");
  std::this_thread::sleep_for(600ms);
  Client ping(port());
  ping.send("GET /ping HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(bodyOf(ping.readUntil("Pong")), "Pong");
  release.set_value();
  EXPECT_EQ(bodyOf(slow.readUntil("late")), "late");
}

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
    EXPECT_EQ(client.readToEnd().substr(0, statusLine.size()), statusLine);
  }
  EXPECT_FALSE(handled);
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
    client.send(request + request);
    std::string answers = client.readToEnd();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = answers.find("\r\n\r\nok", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, kept ? 2u : 1u) << answers;
  }
}

TEST_F(ServerTest, HeadJustUnderTheLimitIsServedAndOneOverIsRefused) {
  start(answering("ok"));
  std::string start = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX: ";
  for (auto [padding, statusLine] : {std::pair{std::size_t{1048576}, "HTTP/1.1 200 "}, std::pair{std::size_t{1052700}, "HTTP/1.1 431 "}}) {
    Client client(port());
    client.send(start + std::string(padding, 'y') + "\r\n\r\n");
    EXPECT_EQ(client.readToEnd().substr(0, 13), statusLine);
  }
}

TEST_F(ServerTest, HandlersSeeTheKeptHeadersInAnyLetterCase) {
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

TEST_F(ServerTest, NoContentAnswerCarriesNoLength) {
  start([](exchange::ResponseWriter& w, exchange::Request&) {
    w.setHeader("Access-Control-Max-Age", "600");
    w.writeHeader(204);
  });
  Client client(port());
  client.send("OPTIONS / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string response = client.readToEnd();
  EXPECT_EQ(response.substr(0, 13), "HTTP/1.1 204 ") << response;
  EXPECT_NE(response.find("Access-Control-Max-Age: 600\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("Content-Length"), std::string::npos) << response;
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
