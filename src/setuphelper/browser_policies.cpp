#include "setuphelper/browser_policies.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace setuphelper {
namespace {

bool isListNumber(std::string_view name) {
  return !name.empty() && name.size() < 10 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

unsigned long highestNumber(const NumberedValues& values) {
  unsigned long highest = 0;
  for (const auto& [name, origin] : values)
    if (isListNumber(name)) highest = std::max(highest, std::stoul(name));
  return highest;
}

}  // namespace

std::vector<std::string> policyOrigins(std::string_view originsList) {
  std::vector<std::string> origins;
  if (originsList == "*") return origins;
  while (!originsList.empty()) {
    const std::size_t comma = std::min(originsList.find(','), originsList.size());
    const std::string_view origin = originsList.substr(0, comma);
    if (!origin.empty() && origin != "null" && !contains(origins, origin)) origins.emplace_back(origin);
    originsList.remove_prefix(std::min(comma + 1, originsList.size()));
  }
  return origins;
}

PolicyChanges planPolicy(const NumberedValues& policy, const NumberedValues& record,
                         const std::vector<std::string>& origins) {
  PolicyChanges changes;
  NumberedValues remaining = policy;
  for (const auto& [name, origin] : record) {
    const auto held = policy.find(name);
    if (held == policy.end() || held->second != origin) {
      changes.forgotten.push_back(name);
    } else if (!contains(origins, origin)) {
      changes.removed.push_back(name);
      changes.forgotten.push_back(name);
      remaining.erase(name);
    }
  }
  for (const std::string& origin : origins) {
    const bool held = std::any_of(remaining.begin(), remaining.end(), [&](const auto& value) {
      return text::equalsIgnoringAsciiCase(value.second, origin);
    });
    if (held) continue;
    const std::string name = std::to_string(highestNumber(remaining) + 1);
    remaining[name] = origin;
    changes.added.emplace_back(name, origin);
  }
  return changes;
}

}  // namespace setuphelper
