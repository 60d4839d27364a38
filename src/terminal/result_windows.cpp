#include "terminal/result_windows.hpp"

namespace terminal {

bool isResultTitle(std::string_view title) {
  for (std::string_view result : kResultTitles)
    if (title == result) return true;
  return false;
}

}  // namespace terminal
