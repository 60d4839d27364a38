#include "status/policies.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace status {
namespace {

std::string_view withoutTrailingSlash(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool names(std::string_view entry, std::string_view origin) {
  entry = withoutTrailingSlash(entry);
  return entry == "*" || text::equalsIgnoringAsciiCase(entry, withoutTrailingSlash(origin));
}

}  // namespace

void compareWithAllowed(BrowserPolicyFacts& policy, const std::vector<std::string>& allowed) {
  policy.listed.clear();
  policy.missing.clear();
  for (const std::string& origin : allowed) {
    const bool listed = std::any_of(policy.entries.begin(), policy.entries.end(),
                                    [&origin](const std::string& entry) { return names(entry, origin); });
    (listed ? policy.listed : policy.missing).push_back(origin);
  }
}

}  // namespace status
