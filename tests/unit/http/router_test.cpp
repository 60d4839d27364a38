// Routing decisions: redirects of unclean paths, exact matches, 404 and 405.
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <map>

#include "exchange/url.hpp"
#include "fake_exchange.hpp"

namespace {

TEST(RouterTest, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},         {"a/b", "/a/b"},    {"//a//b", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},  {"/../b", "/b"},    {"/a/b/", "/a/b/"}, {"/a/..", "/"},     {"/a/../", "/"},
      {"/a/.", "/a"},     {"/a/b/..", "/a"},  {"/..", "/"},       {"/./", "/"},       {"/a//", "/a/"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(http::cleanUrlPath(path), clean) << path;
}

TEST(RouterTest, PercentDecoding) {
  EXPECT_EQ(exchange::percentDecode("/ZELKA/P%69ng"), "/ZELKA/Ping");
  EXPECT_EQ(exchange::percentDecode("/a%2Fb%2f"), "/a/b/");
  EXPECT_EQ(exchange::percentDecode("%00"), std::string(1, '\0'));
  for (const char* bad : {"%", "%4", "%zz", "/a%g1"}) EXPECT_FALSE(exchange::percentDecode(bad)) << bad;
}

TEST(RouterTest, Outcomes) {
  int calls = 0;
  exchange::Handler count = [&calls](exchange::ResponseWriter& w, exchange::Request&) {
    ++calls;
    w.writeHeader(200);
  };
  http::Router router({{"/ZELKA/Pago", "POST", count}, {"/ZELKA/Ping", "GET", count}});
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/ZELKA/Ping", "", 200, nullptr},
      {"POST", "/ZELKA/Pago", "", 200, nullptr},
      {"POST", "/ZELKA/Ping", "", 405, nullptr},
      {"HEAD", "/ZELKA/Ping", "", 405, nullptr},
      {"get", "/ZELKA/Ping", "", 405, nullptr},
      {"GET", "/zelka/ping", "", 404, nullptr},
      {"GET", "/ZELKA/Ping/", "", 404, nullptr},
      {"GET", "/ZELKA//Ping", "", 301, "/ZELKA/Ping"},
      {"DELETE", "/ZELKA/../ZELKA/Ping", "a=b", 301, "/ZELKA/Ping?a=b"},
      {"GET", "/a b/../c d//", "", 301, "/c%20d/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    fake::RecordedResponse w;
    fake::ScriptedRequest r({}, c.method, c.path, c.query);
    int before = calls;
    router.serve(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(calls - before, c.status == 200 ? 1 : 0);
    if (c.location) {
      EXPECT_EQ(w.headers["Location"], c.location);
      EXPECT_EQ(w.body, "");
    } else {
      EXPECT_EQ(w.headers.count("Location"), 0u);
    }
    if (c.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n");
      EXPECT_EQ(w.headers["Content-Type"], "text/plain; charset=utf-8");
      EXPECT_EQ(w.headers["X-Content-Type-Options"], "nosniff");
    }
    if (c.status == 405) {
      EXPECT_EQ(w.body, "");
      EXPECT_TRUE(w.headers.empty());
    }
  }
}

}  // namespace
