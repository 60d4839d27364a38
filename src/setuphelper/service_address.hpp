#pragma once
// Where a running copy of the program answers, from its command line, read with the program's own
// parser: for an installer that asks it whether a payment waits at the PIN pad.
#include <optional>
#include <string>
#include <vector>

namespace setuphelper {

struct ServiceAddress {
  std::string host;  // as a URL writes it: an IPv6 address in brackets
  unsigned short port = 0;
};

// arguments are those after the program's name. A wildcard address answers at the loopback address
// of its family. Nothing for a line that the program would refuse, as such a copy does not serve.
std::optional<ServiceAddress> serviceAddress(const std::vector<std::string>& arguments);

}  // namespace setuphelper
