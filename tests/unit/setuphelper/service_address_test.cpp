#include "setuphelper/service_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AddressCase {
  std::vector<std::string> arguments;
  std::string host;  // empty: no address
  unsigned short port;
};

const AddressCase kCases[] = {
    {{}, "127.0.0.1", 2704},
    {{"-port", "9001", "-origins="}, "127.0.0.1", 9001},
    {{"-ip="}, "127.0.0.1", 2704},
    {{"--ip=0.0.0.0", "--port=8080"}, "127.0.0.1", 8080},
    {{"-ip", "::"}, "[::1]", 2704},
    {{"-ip", "::1"}, "[::1]", 2704},
    {{"-ip=[::1]"}, "[::1]", 2704},
    {{"-ip", "127.0.0.2", "-port", "9002"}, "127.0.0.2", 9002},
    {{"-origins=pos.example"}, "", 0},
    {{"-port", "99999"}, "", 0},
};

TEST(ServiceAddress, IsWhereTheProgramAnswersForItsCommandLine) {
  for (const AddressCase& c : kCases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " [" + argument + "]";
    const std::optional<setuphelper::ServiceAddress> address = setuphelper::serviceAddress(c.arguments);
    ASSERT_EQ(address.has_value(), !c.host.empty()) << line;
    if (address) {
      EXPECT_EQ(address->host, c.host) << line;
      EXPECT_EQ(address->port, c.port) << line;
    }
  }
}

}  // namespace
