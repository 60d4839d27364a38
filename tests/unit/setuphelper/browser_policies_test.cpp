#include "setuphelper/browser_policies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using setuphelper::NumberedValues;
using setuphelper::planPolicy;
using setuphelper::policyOrigins;
using Added = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

constexpr char kPos[] = "https://pos.example";
constexpr char kCaja[] = "https://caja.example";
constexpr char kNew[] = "https://nueva.example";
constexpr char kAdmin[] = "https://intranet.example";

TEST(PolicyOrigins, NameOnlySitesOnceEachAndNothingForEveryPage) {
  const std::pair<std::string, Names> cases[] = {
      {"", {}},
      {"*", {}},
      {"null", {}},
      {"https://pos.example,null,http://[::1]:8080", {kPos, "http://[::1]:8080"}},
      {"https://pos.example,,https://pos.example", {kPos}},
  };
  for (const auto& [list, origins] : cases) EXPECT_EQ(policyOrigins(list), origins) << list;
}

struct PlanCase {
  const char* name;
  NumberedValues policy;
  NumberedValues record;
  Names origins;
  Names removed;
  Names forgotten;
  Added added;
};

// The administrator's values stay; what the installer wrote follows the origins unless someone
// changed it since.
const PlanCase kPlans[] = {
    {"a till that had none", {}, {}, {kPos, kCaja}, {}, {}, {{"1", kPos}, {"2", kCaja}}},
    {"after the administrator's highest number", {{"1", kAdmin}, {"7", "x"}, {"name", "y"}}, {}, {kPos}, {}, {},
     {{"8", kPos}}},
    {"an origin the administrator already lists", {{"1", kCaja}}, {}, {"HTTPS://CAJA.example"}, {}, {}, {}},
    {"new origins replace the installer's own", {{"1", kAdmin}, {"2", kPos}, {"3", kCaja}}, {{"2", kPos}, {"3", kCaja}},
     {kCaja, kNew}, {"2"}, {"2"}, {{"4", kNew}}},
    {"a value someone changed is theirs now", {{"1", kAdmin}}, {{"1", kPos}}, {kPos}, {}, {"1"}, {{"2", kPos}}},
    {"a value someone removed is forgotten", {}, {{"1", kPos}}, {}, {}, {"1"}, {}},
    {"no origins take back only the installer's own", {{"1", kAdmin}, {"2", kPos}}, {{"2", kPos}}, {}, {"2"}, {"2"},
     {}},
};

TEST(PlanPolicy, ChangesOnlyWhatTheInstallerWrote) {
  for (const PlanCase& c : kPlans) {
    const setuphelper::PolicyChanges changes = planPolicy(c.policy, c.record, c.origins);
    EXPECT_EQ(changes.removed, c.removed) << c.name;
    EXPECT_EQ(changes.forgotten, c.forgotten) << c.name;
    EXPECT_EQ(changes.added, c.added) << c.name;
  }
}

}  // namespace
