#pragma once
// Comparing and trimming header field values, as HTTP reads them.
#include <boost/beast/core/string.hpp>

#include <string_view>

namespace http {

// ASCII letters compared without regard to case, as field names and many values are.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

// Without the blanks and tabs around it.
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace http
