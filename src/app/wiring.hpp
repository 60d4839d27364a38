#pragma once
// The pieces the entry puts together: the service's routes and the tray's tooltip.
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"

namespace app {

// The eight routes, in their order: the seven terminal operations and the health check.
std::vector<http::Route> serviceRoutes();

// "ZELKA proxy version 1.2.0 listening on <ip>:<port>".
std::string tooltipText(std::string_view ip, std::string_view port);

}  // namespace app
