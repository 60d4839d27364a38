#pragma once
// Which program holds a port, from the system's table of listening TCP sockets.
#include "http/listen_failure.hpp"

namespace http {

// The listening socket that a refused bind collided with, and its program's process id and image
// when the system lets them be read. Nobody listening when the table cannot be read.
PortHolder findPortHolder(const ListenFailure& failure);

}  // namespace http
