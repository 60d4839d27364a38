// The rules by which the server answers a request head by itself, without a socket.
#include "http/request_head.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <string>
#include <variant>

namespace {

struct Verdict {
  int status;        // 0: handed on
  std::string path;  // when handed on
  std::string query;
};

// Parses a whole head as the server does and gives what becomes of it.
Verdict judge(std::string_view head, std::uint32_t headLimit = 1048576 + 4096) {
  http::RequestHead parser;
  parser.header_limit(headLimit);
  http::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec) return {http::isParseError(ec) ? http::statusForParseError(ec, parser, head) : -1, "", ""};
  if (!parser.is_header_done()) return {-1, "", ""};
  const http::HeadVerdict verdict = http::judgeHead(parser);
  if (const auto* refused = std::get_if<http::RefusedHead>(&verdict)) return {refused->status, "", ""};
  const auto& target = std::get<http::RequestTarget>(verdict);
  return {0, target.path, target.rawQuery};
}

TEST(RequestHeadTest, StatusTable) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"plain GET", "GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\n", 0},
      {"not a request line", "GARBAGE\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.1 with two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 0},
      {"another major version", "GET / HTTP/3.0\r\nHost: a\r\n\r\n", 505},
      {"another minor version", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", 505},
      {"misspelt version", "GET / HTTX/1.1\r\nHost: a\r\n\r\n", 400},
      {"version in lower case", "GET / http/1.1\r\nHost: a\r\n\r\n", 400},
      {"version without its minor digit", "GET / HTTP/1\r\nHost: a\r\n\r\n", 400},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"two transfer codings", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"length, then chunked", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked, then length", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {"chunked, any case and blanks", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:  Chunked \r\n\r\n", 0},
      {"unknown expectation", "POST / HTTP/1.1\r\nHost: a\r\nExpect: soon\r\n\r\n", 417},
      {"100-continue", "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\n\r\n", 0},
      {"expectation ignored in HTTP/1.0", "POST / HTTP/1.0\r\nExpect: soon\r\n\r\n", 0},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"bad percent escape", "GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
  };
  for (const Case& c : cases) EXPECT_EQ(judge(c.head).status, c.status) << c.what;
}

TEST(RequestHeadTest, OverTheSizeLimitIs431) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(200, 'y') + "\r\n\r\n";
  EXPECT_EQ(judge(head, 1024).status, 0);
  EXPECT_EQ(judge(head, 100).status, 431);
}

TEST(RequestHeadTest, TargetsGiveTheDecodedPathAndTheRawQuery) {
  const Verdict origin = judge("GET /ZELKA/P%69ng?a=%41 HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(origin.path, "/ZELKA/Ping");
  EXPECT_EQ(origin.query, "a=%41");
  const Verdict absolute = judge("GET http://127.0.0.1:2704/ZELKA/Ping?x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(absolute.status, 0);
  EXPECT_EQ(absolute.path, "/ZELKA/Ping");
  EXPECT_EQ(absolute.query, "x");
}

}  // namespace
