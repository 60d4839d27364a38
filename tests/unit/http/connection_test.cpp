// One connection's requests: the body read on demand or skipped, "100 Continue", keep-alive, the
// read time-out, malformed heads, a failing handler. Against real sockets on loopback.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/connection.hpp"
#include "loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using testserver::Client;
using testserver::ServerTest;
using testserver::answering;
using testserver::bodyOf;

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

}  // namespace
