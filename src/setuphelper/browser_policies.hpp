#pragma once
// Chrome's and Edge's machine policies that let the point of sale's pages reach this till's
// addresses without asking the cashier: what to write into one list policy, beside what an
// administrator keeps there, and what to take back of what the installer wrote.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setuphelper {

// LocalNetworkAccessAllowedForUrls since Chrome 139 and Edge 140, and since version 146
// LoopbackNetworkAllowedForUrls for loopback only; each is a key of numbered values under the
// policies key.
inline constexpr std::string_view kBrowserPolicies[] = {
    "Google\\Chrome\\LocalNetworkAccessAllowedForUrls", "Google\\Chrome\\LoopbackNetworkAllowedForUrls",
    "Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls", "Microsoft\\Edge\\LoopbackNetworkAllowedForUrls"};

// The origins of an -origins list that the policies name. Every page (*) names none: a policy with
// * would let every site reach the till; neither does null, which names no site.
std::vector<std::string> policyOrigins(std::string_view originsList);

// A list policy's values, or the installer's record of what it wrote there: value name -> origin.
using NumberedValues = std::map<std::string, std::string>;

struct PolicyChanges {
  // Values that the installer wrote, that hold what it wrote and are no longer given.
  std::vector<std::string> removed;
  // Entries of the record that go: those removed, and those that someone changed or removed since.
  std::vector<std::string> forgotten;
  // Name and origin of each value to write, into the policy and the record: after the highest
  // number (Chrome and Edge read every numbered value, gaps and all).
  std::vector<std::pair<std::string, std::string>> added;
};

// Brings a list policy to origins; nothing else of it changes. Empty origins take back what the
// installer wrote.
PolicyChanges planPolicy(const NumberedValues& policy, const NumberedValues& record,
                         const std::vector<std::string>& origins);

}  // namespace setuphelper
