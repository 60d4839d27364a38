// Writing an answer: its framing by length, a 204 without one, the standing headers, the write
// time-out counted from the first byte, delivery to a client that left. Against real sockets on
// loopback.
#include "http/response.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using testserver::Client;
using testserver::ServerTest;
using testserver::bodyOf;

TEST_F(ServerTest, BodyUpToTheBufferGetsAContentLengthAndALongerOneIsChunked) {
  // 2048 is the largest body still sent with a length, so the first two rows sit on either side of
  // that border.
  struct Case {
    std::size_t size;
    const char* version;
    // Null where no framing header is expected: HTTP/1.0 has no chunked coding, so the end of the
    // connection ends the body.
    const char* framing;
  } cases[] = {
      {2048, "1.1", "Content-Length: 2048\r\n"},
      {2049, "1.1", "Transfer-Encoding: chunked\r\n"},
      {2048, "1.0", "Content-Length: 2048\r\n"},
      {5000, "1.0", nullptr},
  };
  std::string body(5000, 'x');
  // A repeating alphabet rather than one letter, so that lost or swapped pieces show. As 2048 is
  // not a multiple of 26, the byte at 2048 is "u", not "a", and a second piece that started over
  // would differ.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  start([&body](exchange::ResponseWriter& w, exchange::Request& r) {
    // The query is the wanted size, so one handler serves every row: "/?2049" answers with the
    // first 2049 bytes.
    exchange::ResponseWithJSON(w, std::string_view(body).substr(0, std::stoul(std::string(r.rawQuery()))), 200);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes over HTTP/" + c.version);
    Client client(port());
    client.send("GET /?" + std::to_string(c.size) + " HTTP/" + c.version + "\r\nHost: a\r\nConnection: close\r\n\r\n");
    std::string response = client.readToEnd();
    // Adding 2 keeps the line end of the last header, so searches that end in a line break also
    // match that header.
    std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
    if (c.framing) {
      EXPECT_NE(head.find(c.framing), std::string::npos) << head;
    }
    // For 5000 bytes over HTTP/1.0 this is the only check made on the head.
    if (c.size > 2048) {
      EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    }
    std::string received = bodyOf(response);
    if (head.find("chunked") != std::string::npos) {
      std::string decoded;
      // "at" stands on a chunk's size line, which is hexadecimal. With "5", a line break and
      // "hello", lineEnd is 1 and the next chunk starts at 1 + 2 + 5 + 2 = 10, past both line
      // breaks.
      for (std::size_t at = 0;;) {
        std::size_t lineEnd = received.find("\r\n", at);
        std::size_t length = std::stoul(received.substr(at, lineEnd - at), nullptr, 16);
        // The chunk of length zero marks the end and carries no data.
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
      // 3000 bytes exceed the 2048 of the buffer, so this answer is streamed.
      exchange::ResponseWithJSON(w, longBody, 200);
      return;
    }
    // The same name as a standing header set later, to show which of the two values wins.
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
  // Before any standing header is set the handler's own value goes out, so the later change can
  // only come from the standing headers.
  EXPECT_NE(headOf(requests[0]).find("X-Mark: the handler's\r\n"), std::string::npos);
  for (const std::string& request : requests) EXPECT_EQ(headOf(request).find("X-Other"), std::string::npos) << request;
  // Set while the server is already running and has answered, so no restart may be needed for them
  // to take effect.
  standingHeaders_.set("X-Mark", "1");
  standingHeaders_.set("X-Other", "2");
  // Over the handler's own value, on a whole, a streamed and a malformed request's answer.
  for (const std::string& request : requests) {
    const std::string head = headOf(request);
    EXPECT_NE(head.find("X-Mark: 1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Other: 2\r\n"), std::string::npos) << head;
  }
}

TEST_F(ServerTest, TheWriteTimeoutCountsFromTheAnswerSoALateAnswerStillArrives) {
  http::ServerSettings quick;
  quick.writeTimeout = 300ms;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start(
      [&](exchange::ResponseWriter& w, exchange::Request& r) {
        // Only /slow waits, so /ping can be answered while the first handler is still held.
        if (r.path() == "/slow") released.wait();
        exchange::ResponseWithJSON(w, r.path() == "/slow" ? "late" : "Pong", 200);
      },
      quick);
  Client slow(port());
  slow.send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n");
  // Twice the write time-out. Had it been counted from the request, it would have run out before
  // the handler wrote anything.
  std::this_thread::sleep_for(600ms);
  Client ping(port());
  ping.send("GET /ping HTTP/1.1\r\nHost: a\r\n\r\n");
  // This answer must come before the release below, so it also proves that a held handler does not
  // block other connections.
  EXPECT_EQ(bodyOf(ping.readUntil("Pong")), "Pong");
  release.set_value();
  EXPECT_EQ(bodyOf(slow.readUntil("late")), "late");
}

TEST_F(ServerTest, NoContentAnswerCarriesNoLength) {
  start([](exchange::ResponseWriter& w, exchange::Request&) {
    w.setHeader("Access-Control-Max-Age", "600");
    w.writeHeader(204);
  });
  Client client(port());
  client.send("OPTIONS / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string response = client.readToEnd();
  // 13 characters take in the blank after the code, so the whole status code is compared.
  EXPECT_EQ(response.substr(0, 13), "HTTP/1.1 204 ") << response;
  EXPECT_NE(response.find("Access-Control-Max-Age: 600\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("Content-Length"), std::string::npos) << response;
}

}  // namespace
