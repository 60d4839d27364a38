// Which of the allowed origins a browser's list policy names.
#include "status/policies.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BrowserPolicies, AnAllowedOriginIsListedByTheSameOriginOrByAStar) {
  const struct {
    const char* what;
    std::vector<std::string> entries;
    std::vector<std::string> listed;
    std::vector<std::string> missing;
  } cases[] = {
      {"none", {}, {}, {"https://pos.example", "http://localhost:8080"}},
      {"one", {"https://pos.example"}, {"https://pos.example"}, {"http://localhost:8080"}},
      {"letter case and a trailing slash", {"HTTPS://POS.EXAMPLE/", "http://localhost:8080"},
       {"https://pos.example", "http://localhost:8080"}, {}},
      {"another port is another origin", {"https://pos.example:8443", "http://localhost"}, {},
       {"https://pos.example", "http://localhost:8080"}},
      {"a star names every one", {"*"}, {"https://pos.example", "http://localhost:8080"}, {}},
  };
  for (const auto& c : cases) {
    status::BrowserPolicyFacts policy;
    policy.entries = c.entries;
    status::compareWithAllowed(policy, {"https://pos.example", "http://localhost:8080"});
    EXPECT_EQ(policy.listed, c.listed) << c.what;
    EXPECT_EQ(policy.missing, c.missing) << c.what;
  }
}

TEST(BrowserPolicies, BothListsOfChromeAndEdgeAreRead) {
  ASSERT_EQ(status::kBrowserPolicyKeys.size(), 4u);
  for (const status::BrowserPolicyKey& key : status::kBrowserPolicyKeys) {
    const std::string expectedVendor = key.browser == "Chrome" ? "Google\\Chrome\\" : "Microsoft\\Edge\\";
    EXPECT_EQ(std::string(key.key), "SOFTWARE\\Policies\\" + expectedVendor + std::string(key.policy));
  }
}

}  // namespace
