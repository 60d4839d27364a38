// What a failed listen tells about the port: the refusal's reason from the bind's error and the
// table of listening sockets, and which row of that table a bind collided with.
#include "http/listen_failure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include <vector>

namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using http::ListenFailure;
using http::RefusalReason;

ListenFailure bindFailure(boost::system::error_code error) {
  return {ListenFailure::Step::bind, error, tcp::endpoint(make_address("127.0.0.1"), 2704), false, "bind"};
}

boost::system::error_code systemError(boost::system::errc::errc_t error) {
  return boost::system::errc::make_error_code(error);
}

TEST(ListenFailure, ARefusedBindIsClassifiedByItsErrorAndTheTable) {
  const http::PortHolder nobody{};
  const http::PortHolder unknownProgram{true, std::nullopt};
  const http::PortHolder holdport{true, http::PortOwner{4242, "C:\\tools\\holdport.exe"}};
  struct Case {
    const char* what;
    boost::system::error_code error;
    http::PortHolder holder;
    RefusalReason reason;
    std::optional<unsigned long> owner;
  };
  const Case cases[] = {
      {"in use, owner named", systemError(boost::system::errc::address_in_use), holdport, RefusalReason::inUse, 4242},
      {"in use, owner unknown", systemError(boost::system::errc::address_in_use), unknownProgram, RefusalReason::inUse,
       std::nullopt},
      {"in use, nobody in the table", systemError(boost::system::errc::address_in_use), nobody, RefusalReason::inUse,
       std::nullopt},
      {"refused, nobody listens: a reserved range", systemError(boost::system::errc::permission_denied), nobody,
       RefusalReason::reservedRange, std::nullopt},
      {"refused, a program keeps the port to itself", systemError(boost::system::errc::permission_denied), holdport,
       RefusalReason::inUse, 4242},
      {"refused, a program the system cannot name", systemError(boost::system::errc::permission_denied),
       unknownProgram, RefusalReason::inUse, std::nullopt},
      {"not this machine's address", systemError(boost::system::errc::address_not_available), holdport,
       RefusalReason::notThisMachine, std::nullopt},
      {"anything else", systemError(boost::system::errc::no_buffer_space), holdport, RefusalReason::other,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const http::PortRefusal refusal = http::classify(bindFailure(c.error), [&c](const ListenFailure& failure) {
      EXPECT_EQ(failure.endpoint.port(), 2704);
      return c.holder;
    });
    EXPECT_EQ(refusal.reason, c.reason) << c.what;
    EXPECT_EQ(refusal.owner ? std::optional<unsigned long>(refusal.owner->processId) : std::nullopt, c.owner) << c.what;
  }
}

// The table is read only for a refused bind: the other steps' errors say nothing about the port.
TEST(ListenFailure, OnlyTheBindStepReadsTheTable) {
  int lookups = 0;
  auto countingLookup = [&lookups](const ListenFailure&) {
    ++lookups;
    return http::PortHolder{true, http::PortOwner{1, "x.exe"}};
  };
  for (ListenFailure::Step step : {ListenFailure::Step::address, ListenFailure::Step::socket,
                                   ListenFailure::Step::listen, ListenFailure::Step::accept}) {
    ListenFailure failure = bindFailure(systemError(boost::system::errc::address_in_use));
    failure.step = step;
    EXPECT_EQ(http::classify(failure, countingLookup).reason, RefusalReason::other);
  }
  EXPECT_EQ(lookups, 0);
  http::classify(bindFailure(systemError(boost::system::errc::address_in_use)), countingLookup);
  EXPECT_EQ(lookups, 1);
}

TEST(ListenFailure, TheCollidingRowIsOnThePortAtTheAddressOrAWildcardOfTheFamily) {
  const std::vector<http::ListeningSocket> table = {
      {make_address("10.0.0.5"), 2704, 10},
      {make_address("0.0.0.0"), 8080, 11},
      {make_address("127.0.0.1"), 9000, 0},
      {make_address("::1"), 2704, 12},
      {make_address("::"), 9100, 13},
  };
  struct Case {
    const char* endpoint;
    std::uint16_t port;
    bool dualStack;
    std::optional<unsigned long> process;
  };
  const Case cases[] = {
      {"10.0.0.5", 2704, false, 10},        // the same address
      {"127.0.0.1", 2704, false, std::nullopt},  // another address of the family
      {"0.0.0.0", 2704, false, 10},         // a wildcard bind meets every address
      {"127.0.0.1", 8080, false, 11},       // a wildcard listener meets every address
      {"127.0.0.1", 9000, false, 0},        // a listener whose process the system cannot tell
      {"::1", 2704, false, 12},             // IPv6 rows for an IPv6 address
      {"::1", 8080, false, std::nullopt},   // an IPv4 wildcard does not meet IPv6
      {"::", 8080, true, 11},               // a dual-stack bind meets both families
      {"fe80::1", 9100, false, 13},
      {"127.0.0.1", 9100, false, std::nullopt},
      {"127.0.0.1", 1, false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(http::listeningProcess(table, tcp::endpoint(make_address(c.endpoint), c.port), c.dualStack), c.process)
        << c.endpoint << " port " << c.port;
}

TEST(ListenFailure, ARowWhoseProcessIsKnownComesBeforeOneWhoseIsNot) {
  const std::vector<http::ListeningSocket> table = {{make_address("0.0.0.0"), 2704, 0},
                                                    {make_address("127.0.0.1"), 2704, 77}};
  EXPECT_EQ(http::listeningProcess(table, tcp::endpoint(make_address("127.0.0.1"), 2704), false), 77u);
}

}  // namespace
