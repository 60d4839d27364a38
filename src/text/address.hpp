#pragma once
// Addresses as people and URLs write them.
#include <string_view>

namespace text {

// An IPv6 address without the brackets of a URL ("[::1]" -> "::1"); any other text unchanged.
std::string_view withoutIpv6Brackets(std::string_view address);

}  // namespace text
