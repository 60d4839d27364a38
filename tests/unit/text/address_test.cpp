// The brackets of an IPv6 address in a URL or an option, as the listener, the status page's URL and
// the loopback check read them.
#include "text/address.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(Address, WithoutIpv6Brackets) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[::1]", "::1"},         {"[::]", "::"},         {"[fe80::1%3]", "fe80::1%3"}, {"[]", ""},
      {"::1", "::1"},           {"127.0.0.1", "127.0.0.1"}, {"", ""},                 {"[", "["},
      {"]", "]"},               {"[::1", "[::1"},       {"::1]", "::1]"},             {"[::1]:2704", "[::1]:2704"},
      {"[[::1]]", "[::1]"},
  };
  for (const auto& [written, address] : cases) EXPECT_EQ(text::withoutIpv6Brackets(written), address) << written;
}

}  // namespace
