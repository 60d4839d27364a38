#include "terminal/result_windows.hpp"

namespace terminal {

bool isResultTitle(std::string_view title) {
  for (std::string_view result : kResultTitles)
    if (title == result) return true;
  return false;
}

bool PassMemory::shouldAsk(std::uintptr_t window, Clock::time_point now) {
  auto [entry, added] = asked_.try_emplace(window, now);
  if (added) return true;
  if (now - entry->second < kAskAgainAfter) return false;
  entry->second = now;
  return true;
}

void PassMemory::forgetOlderThan(Clock::time_point then) {
  std::erase_if(asked_, [then](const auto& entry) { return entry.second < then; });
}

void reportCloserFailure(const char* what) noexcept {
  try {
    logging::logger().stamped("closewindows() failed: %s", what);
  } catch (...) {
    // Not even the record could be made; the next pass tries afresh.
  }
}

}  // namespace terminal
