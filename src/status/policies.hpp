#pragma once
// The managed-browser policies that let the allowed origins' pages reach this machine's addresses:
// which browsers and lists are read, and which allowed origins a list names.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "status/facts.hpp"

namespace status {

struct BrowserPolicyKey {
  std::string_view browser;
  std::string_view policy;
  std::string_view key;  // under HKEY_LOCAL_MACHINE
};

inline constexpr std::array<BrowserPolicyKey, 4> kBrowserPolicyKeys = {{
    {"Chrome", "LocalNetworkAccessAllowedForUrls",
     "SOFTWARE\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls"},
    {"Chrome", "LoopbackNetworkAllowedForUrls", "SOFTWARE\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls"},
    {"Edge", "LocalNetworkAccessAllowedForUrls",
     "SOFTWARE\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls"},
    {"Edge", "LoopbackNetworkAllowedForUrls", "SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls"},
}};

// Fills listed and missing: an allowed origin is listed by an entry that is the same origin (letter
// case and a trailing "/" do not count) or by "*".
void compareWithAllowed(BrowserPolicyFacts& policy, const std::vector<std::string>& allowed);

}  // namespace status
