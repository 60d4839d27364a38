// GET /ZELKA/Estado: the page or its JSON as the client asks, with headers that let nothing in it
// run or be kept.
#include "status/route.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "fake_exchange.hpp"

namespace {

TEST(StatusRoute, TheQueryOrTheAcceptHeaderAsksForJson) {
  const struct {
    const char* query;
    std::optional<std::string_view> accept;
    bool json;
  } cases[] = {
      {"", std::nullopt, false},
      {"formato=json", std::nullopt, true},
      {"formato=JSON", "text/html", true},
      {"formato=html", "application/json", false},
      {"", "application/json", true},
      {"", "text/plain, Application/JSON;q=0.9", true},
      {"", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
      {"", "application/jsonx", false},
      {"formato=%zz", "application/json", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status::wantsJson(c.query, c.accept), c.json) << c.query << " " << c.accept.value_or("-");
}

TEST(StatusRoute, AnswersWithThePolicyThatLetsNothingRunOrBeKept) {
  status::StatusFacts facts;
  facts.version = "1.2.0";
  const exchange::Handler handler = status::statusRoute([&facts] { return facts; });
  for (const char* query : {"", "formato=json"}) {
    fake::RecordedResponse w;
    fake::ScriptedRequest r({}, "GET", "/ZELKA/Estado", query);
    handler(w, r);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers["Content-Security-Policy"], "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(w.headers["Cache-Control"], "no-store");
    EXPECT_EQ(w.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(w.headers.count("Access-Control-Allow-Origin"), 0u) << "no other page reads it";
    if (*query == '\0') {
      EXPECT_EQ(w.headers["Content-Type"], "text/html; charset=utf-8");
      EXPECT_TRUE(w.body.starts_with("<!DOCTYPE html>"));
    } else {
      EXPECT_EQ(w.headers["Content-Type"], "application/json; charset=utf-8");
      EXPECT_EQ(boost::json::parse(w.body).at("version"), "1.2.0");
    }
  }
}

}  // namespace
