#include "terminal/result_windows.hpp"

namespace terminal {

bool isResultTitle(std::string_view title) {
  for (std::string_view result : kResultTitles)
    if (title == result) return true;
  return false;
}

void reportCloserFailure(const char* what) noexcept {
  try {
    logging::logger().stamped("closewindows() failed: %s", what);
  } catch (...) {
    // Not even the record could be made; the next pass tries afresh.
  }
}

}  // namespace terminal
