// The request guard in front of the real router: origins, host names, preflights, and what reaches
// the handlers.
#include "http/request_guard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "captured_log.hpp"
#include "exchange/response.hpp"
#include "fake_exchange.hpp"
#include "origin_cases.hpp"

namespace {

using Headers = std::map<std::string, std::string>;

constexpr const char* kListed = "https://pos.example.com";
const std::string kOriginList = " https://POS.example.com/ ,null,http://localhost:8080";

Headers served(const std::string& allowOrigin) {
  Headers headers{{"Access-Control-Allow-Origin", allowOrigin},
                  {"Access-Control-Expose-Headers", "Idempotency-Replayed, X-Zelka-Simulador"},
                  {"Content-Type", "text/plain; charset=iso-8859-15"}};
  if (allowOrigin != "*") headers["Vary"] = "Origin";
  return headers;
}

const Headers kRefused{{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
const Headers kRefusedAsJson{{"Content-Type", "application/json; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};

Headers preflight(const std::string& allowOrigin, const std::string& method, bool privateNetwork = false) {
  Headers headers{{"Access-Control-Allow-Origin", allowOrigin},
                  {"Access-Control-Allow-Methods", method},
                  {"Access-Control-Allow-Headers", "Content-Type, Idempotency-Key"},
                  {"Access-Control-Max-Age", "600"}};
  if (allowOrigin != "*") headers["Vary"] = "Origin";
  if (privateNetwork) headers["Access-Control-Allow-Private-Network"] = "true";
  return headers;
}

enum class Mode { anyOrigin, listed, listedOnEveryAddress };

struct GuardCase {
  const char* what;
  Mode mode;
  const char* method;
  const char* path;
  Headers request;
  int status;
  int handlerCalls;
  Headers answer;
  const char* body;
  const char* logged;  // a record the log must hold; nullptr: the log stays empty
};

class RequestGuardTest : public ::testing::Test {
 protected:
  http::RequestGuard guard(Mode mode) {
    std::string problem;
    http::OriginPolicy policy = *http::parseOriginPolicy(mode == Mode::anyOrigin ? "*" : kOriginList, problem);
    auto handler = [this](exchange::ResponseWriter& w, exchange::Request&) {
      ++handlerCalls_;
      exchange::ResponseWithJSON(w, "done", 200);
    };
    std::vector<http::Route> routes{{"/ZELKA/Pago", "POST", handler, true}, {"/ZELKA/Ping", "GET", handler}};
    auto router = std::make_shared<http::Router>(routes);
    auto toldOfRefusal = [this](http::RefusedBy reason, std::string_view value) {
      refusals_.push_back(std::string(reason == http::RefusedBy::origin ? "origin " : "host ") + std::string(value));
    };
    return http::RequestGuard({policy, mode != Mode::listedOnEveryAddress, toldOfRefusal}, routes,
                              [router](exchange::ResponseWriter& w, exchange::Request& r) { router->serve(w, r); },
                              log_);
  }

  int handlerCalls_ = 0;
  std::vector<std::string> refusals_;
  std::string logText_;
  logging::Logger log_{std::make_unique<testlog::TextSink>(logText_)};
};

TEST_F(RequestGuardTest, Table) {
  const std::string host = "127.0.0.1:2704";
  const GuardCase cases[] = {
      // Origins.
      {"listed origin", Mode::listed, "POST", "/ZELKA/Pago", {{"Origin", kListed}, {"Host", host}}, 200, 1,
       served(kListed), "done", nullptr},
      {"listed origin, other letter case", Mode::listed, "POST", "/ZELKA/Pago",
       {{"Origin", "https://Pos.Example.com"}, {"Host", host}}, 200, 1, served("https://Pos.Example.com"), "done", nullptr},
      {"origin not listed", Mode::listed, "POST", "/ZELKA/Pago", {{"Origin", "https://evil.example"}, {"Host", host}},
       403, 0, kRefused, "403 origin not allowed\n", "http: origin not allowed: https://evil.example"},
      {"listed origin on another port", Mode::listed, "POST", "/ZELKA/Pago",
       {{"Origin", "https://pos.example.com:8443"}, {"Host", host}}, 403, 0, kRefused, "403 origin not allowed\n",
       "http: origin not allowed: https://pos.example.com:8443"},
      {"no origin", Mode::listed, "POST", "/ZELKA/Pago", {{"Host", host}}, 200, 1, served("*"), "done", nullptr},
      {"null listed", Mode::listed, "GET", "/ZELKA/Ping", {{"Origin", "null"}, {"Host", host}}, 200, 1, served("null"),
       "done", nullptr},
      {"any origin: null", Mode::anyOrigin, "GET", "/ZELKA/Ping", {{"Origin", "null"}, {"Host", host}}, 200, 1,
       served("*"), "done", nullptr},
      {"any origin: any page", Mode::anyOrigin, "POST", "/ZELKA/Pago", {{"Origin", "https://evil.example"}, {"Host", host}},
       200, 1, served("*"), "done", nullptr},
      {"listed origin, unknown path", Mode::listed, "GET", "/ZELKA/Nada", {{"Origin", kListed}, {"Host", host}}, 404, 0,
       {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, "404 page not found\n",
       nullptr},
      // Host names while listening on loopback.
      {"host 127.0.0.1:2704", Mode::listed, "GET", "/ZELKA/Ping", {{"Host", "127.0.0.1:2704"}}, 200, 1, served("*"),
       "done", nullptr},
      {"host localhost", Mode::listed, "GET", "/ZELKA/Ping", {{"Host", "localhost"}}, 200, 1, served("*"), "done", nullptr},
      {"host [::1]:2704", Mode::listed, "GET", "/ZELKA/Ping", {{"Host", "[::1]:2704"}}, 200, 1, served("*"), "done",
       nullptr},
      {"host evil.example:2704", Mode::listed, "GET", "/ZELKA/Ping", {{"Host", "evil.example:2704"}}, 403, 0, kRefused,
       "403 host not allowed\n", "http: host not allowed: evil.example:2704"},
      {"host 127.0.0.1.evil.example", Mode::listed, "POST", "/ZELKA/Pago",
       {{"Origin", kListed}, {"Host", "127.0.0.1.evil.example"}}, 403, 0, kRefused, "403 host not allowed\n",
       "http: host not allowed: 127.0.0.1.evil.example"},
      // A route that answers JSON on request refuses in JSON too, only there.
      {"origin not listed, JSON asked for", Mode::listed, "POST", "/ZELKA/Pago",
       {{"Origin", "https://evil.example"}, {"Host", host}, {"Accept", "application/json"}}, 403, 0, kRefusedAsJson,
       R"({"error":"403 origin not allowed"})", "http: origin not allowed: https://evil.example"},
      {"foreign host, JSON asked for", Mode::listed, "POST", "/ZELKA/Pago",
       {{"Host", "evil.example:2704"}, {"Accept", "text/plain;q=0.5, application/json"}}, 403, 0, kRefusedAsJson,
       R"({"error":"403 host not allowed"})", "http: host not allowed: evil.example:2704"},
      {"origin not listed, */* asked for", Mode::listed, "POST", "/ZELKA/Pago",
       {{"Origin", "https://evil.example"}, {"Host", host}, {"Accept", "*/*"}}, 403, 0, kRefused,
       "403 origin not allowed\n", "http: origin not allowed: https://evil.example"},
      {"foreign host, JSON asked for on a route that answers none", Mode::listed, "GET", "/ZELKA/Ping",
       {{"Host", "evil.example:2704"}, {"Accept", "application/json"}}, 403, 0, kRefused, "403 host not allowed\n",
       "http: host not allowed: evil.example:2704"},
      {"preflight from an origin not listed, JSON asked for", Mode::listed, "OPTIONS", "/ZELKA/Pago",
       {{"Origin", "https://evil.example"},
        {"Host", host},
        {"Access-Control-Request-Method", "POST"},
        {"Accept", "application/json"}},
       403, 0, kRefused, "403 origin not allowed\n", "http: origin not allowed: https://evil.example"},
      {"no host (HTTP/1.0)", Mode::listed, "GET", "/ZELKA/Ping", {}, 200, 1, served("*"), "done", nullptr},
      {"foreign host on every address", Mode::listedOnEveryAddress, "GET", "/ZELKA/Ping", {{"Host", "evil.example:2704"}},
       200, 1, served("*"), "done", nullptr},
      {"foreign host, any origin", Mode::anyOrigin, "GET", "/ZELKA/Ping", {{"Host", "evil.example:2704"}}, 200, 1,
       served("*"), "done", nullptr},
      // Preflights.
      {"preflight, listed origin", Mode::listed, "OPTIONS", "/ZELKA/Pago",
       {{"Origin", kListed}, {"Host", host}, {"Access-Control-Request-Method", "POST"}}, 204, 0,
       preflight(kListed, "POST"), "", nullptr},
      {"preflight asking for the private network", Mode::listed, "OPTIONS", "/ZELKA/Ping",
       {{"Origin", "http://localhost:8080"},
        {"Host", host},
        {"Access-Control-Request-Method", "GET"},
        {"Access-Control-Request-Private-Network", "true"}},
       204, 0, preflight("http://localhost:8080", "GET", true), "", nullptr},
      {"preflight, any origin", Mode::anyOrigin, "OPTIONS", "/ZELKA/Pago",
       {{"Origin", "https://shop.example"}, {"Host", host}, {"Access-Control-Request-Method", "POST"}}, 204, 0,
       preflight("*", "POST"), "", nullptr},
      {"preflight, origin not listed", Mode::listed, "OPTIONS", "/ZELKA/Pago",
       {{"Origin", "https://evil.example"}, {"Host", host}, {"Access-Control-Request-Method", "POST"}}, 403, 0, kRefused,
       "403 origin not allowed\n", "http: origin not allowed: https://evil.example"},
      {"OPTIONS without a requested method", Mode::listed, "OPTIONS", "/ZELKA/Pago", {{"Origin", kListed}, {"Host", host}},
       405, 0, {}, "", nullptr},
      {"OPTIONS without an origin", Mode::anyOrigin, "OPTIONS", "/ZELKA/Pago",
       {{"Host", host}, {"Access-Control-Request-Method", "POST"}}, 405, 0, {}, "", nullptr},
      {"preflight of an unknown path", Mode::anyOrigin, "OPTIONS", "/ZELKA/Nada",
       {{"Origin", kListed}, {"Host", host}, {"Access-Control-Request-Method", "POST"}}, 404, 0,
       {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, "404 page not found\n",
       nullptr},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.what);
    handlerCalls_ = 0;
    refusals_.clear();
    logText_.clear();
    fake::RecordedResponse w;
    fake::ScriptedRequest r({}, c.method, c.path);
    r.headers = c.request;
    guard(c.mode).serve(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(handlerCalls_, c.handlerCalls);
    EXPECT_EQ(w.headers, c.answer);
    EXPECT_EQ(w.body, c.body);
    if (c.logged) {
      EXPECT_NE(logText_.find(std::string(c.logged) + "\n"), std::string::npos) << logText_;
      // "http: origin not allowed: <value>": the listener hears the same refusal.
      const std::string logged = c.logged;
      const std::string told = logged.substr(6, logged.find(' ', 6) - 6) + " " + logged.substr(logged.find(": ", 6) + 2);
      EXPECT_EQ(refusals_, std::vector<std::string>{told});
    } else {
      EXPECT_EQ(logText_, "");
      EXPECT_TRUE(refusals_.empty());
    }
  }
}

// The origin lists that the installers' tests also take, from the shared table.
TEST(OriginPolicyTest, ParsesListsAndRefusesWhatIsNoOrigin) {
  for (const origincases::OriginCase& c : origincases::loadOriginCases()) {
    SCOPED_TRACE(c.list);
    std::string problem;
    std::optional<http::OriginPolicy> policy = http::parseOriginPolicy(c.list, problem);
    ASSERT_EQ(policy.has_value(), c.accepted) << problem;
    if (!policy) {
      EXPECT_EQ(problem, "\"" + c.outcome + "\" is not an origin (scheme://host[:port], null, or * alone)");
      continue;
    }
    EXPECT_EQ(policy->anyOrigin, c.outcome == "*");
    std::string allowed;
    for (const std::string& origin : policy->allowed) allowed += (allowed.empty() ? "" : ",") + origin;
    EXPECT_EQ(allowed, c.outcome == "*" ? "" : c.outcome);
  }
}

TEST(OriginPolicyTest, HostNamesOfThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:2704", true},  {"127.0.0.1", true},        {"127.8.9.10:1", true},     {"localhost", true},
      {"LocalHost:2704", true},  {"localhost:", true},       {"[::1]:2704", true},       {"[::1]", true},
      {"[::ffff:127.0.0.1]", true}, {"evil.example:2704", false}, {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false}, {"128.0.0.1", false}, {"127.0.0.256", false},  {"127.0.0", false},
      {"127.0.0.1:80:80", false}, {"127.0.0.1:x", false},    {"[::2]:2704", false},      {"[::1", false},
      {"::1", false},            {"", false},                {"0.0.0.0", false},         {"[::ffff:10.0.0.1]", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(http::isLocalHostHeader(host), local) << host;
}

TEST(OriginPolicyTest, LoopbackListenAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"127.0.0.2", true}, {"localhost", true}, {"::1", true}, {"[::1]", true},
      {"", false},         {"0.0.0.0", false},  {"::", false},       {"192.168.1.10", false}, {"pos-till", false},
  };
  for (const auto& [ip, loopback] : cases) EXPECT_EQ(http::isLoopbackListenAddress(ip), loopback) << ip;
}

}  // namespace
