#pragma once
// Which program holds a port, from the system's table of listening TCP sockets.
#include <vector>

#include "http/listen_failure.hpp"

namespace http {

// The listening socket that a refused bind collided with, and its program's process id and image
// when the system lets them be read. Nobody listening when the table cannot be read.
PortHolder findPortHolder(const ListenFailure& failure);

// Every listening TCP socket of the machine, IPv4 and IPv6, with its process; none when the tables
// cannot be read.
std::vector<ListeningSocket> listeningSockets();

}  // namespace http
