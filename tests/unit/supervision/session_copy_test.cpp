// The name that one serving copy per session and port holds.
#include "supervision/session_copy.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SessionCopy, ThePortsNameIsInTheSessionsNamespaceAndAPortInDigitsIsItsNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"2704", "Local\\ZelkaProxy-port-2704"},
      {"02704", "Local\\ZelkaProxy-port-2704"},
      {"8080", "Local\\ZelkaProxy-port-8080"},
      {"0", "Local\\ZelkaProxy-port-0"},
      {"000", "Local\\ZelkaProxy-port-0"},
      {"http", "Local\\ZelkaProxy-port-http"},
  };
  for (const auto& [port, name] : cases) EXPECT_EQ(supervision::sessionCopyName(port), name) << port;
}

}  // namespace
