#pragma once
// The status page as HTML for a person and as one JSON object for tools. Every value is escaped
// where it goes, and made well-formed UTF-8 first: header values come from anyone.
#include <string>
#include <string_view>

#include "status/facts.hpp"

namespace status {

// Text for an HTML element or a quoted attribute: & < > " ' as character references.
std::string escapedHtml(std::string_view text);

// A whole page: no script, nothing fetched from anywhere, its style inline.
std::string statusHtml(const StatusFacts& facts);

// The same facts; member names in Spanish, as the rest of the API's JSON, and stable.
std::string statusJson(const StatusFacts& facts);

// "3 d 04:05:06" or "04:05:06".
std::string uptimeText(std::int64_t seconds);

}  // namespace status
