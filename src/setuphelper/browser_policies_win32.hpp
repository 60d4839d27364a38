#pragma once
// The browsers' list policies in the machine's registry, brought to the given origins, with a record
// of what the installer wrote and of the keys it created, so that only that is ever taken back.
#include <string>
#include <vector>

namespace setuphelper {

// Empty origins take back what the record holds and remove the keys that the installer created
// and that hold nothing else now. The line says what changed.
std::string applyBrowserPolicies(const std::vector<std::string>& origins);

}  // namespace setuphelper
