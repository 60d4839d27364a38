#pragma once
// The pieces the entry puts together: the service's routes and the tray's tooltip.
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"

namespace app {

// The routes, in their order: the seven terminal operations, the health check and the lookup of
// an operation's outcome.
std::vector<http::Route> serviceRoutes();

// "ZELKA proxy version 1.2.0 listening on <ip>:<port>".
std::string tooltipText(std::string_view ip, std::string_view port);

}  // namespace app
