#pragma once
// Why the service could not listen, as a value: the step that failed with its error, and what a
// refused bind tells about the port (which program holds it, or why the system refused).
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace http {

struct ListenFailure {
  enum class Step { address, socket, bind, listen, accept };
  Step step = Step::address;
  boost::system::error_code error;
  boost::asio::ip::tcp::endpoint endpoint;  // what was to be bound, from the socket step on
  bool dualStack = false;                   // the endpoint is "::" for IPv4 and IPv6 alike
  std::string text;                         // "listen tcp <ip>:<port>: bind: <system text>"
};

// A row of the system's table of listening TCP sockets. Process 0 stands for an owner the system
// could not tell.
struct ListeningSocket {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
  unsigned long processId = 0;
};

// The program that listens on a port; image is its executable's full path, empty when the process
// could not be read.
struct PortOwner {
  unsigned long processId = 0;
  std::string image;
};

// What the system's table says of a refused port: whether a socket listens where the bind collided,
// and its program when the system can tell.
struct PortHolder {
  bool listening = false;
  std::optional<PortOwner> owner;
};

enum class RefusalReason {
  inUse,           // another program listens on the port (owner, when it could be found)
  reservedRange,   // refused with nobody listening: a range the system keeps for itself
  notThisMachine,  // the address is not one of this machine's
  other,           // any other failure; the failure's text says what
};

struct PortRefusal {
  RefusalReason reason = RefusalReason::other;
  std::optional<PortOwner> owner;
};

// The process of a listening socket of the table that a bind of the endpoint collides with: on its
// port, at its address or at a wildcard address on either side, of the same family (both families
// for a dual-stack endpoint). One whose process is known comes first; 0 when only others collide.
std::optional<unsigned long> listeningProcess(std::span<const ListeningSocket> table,
                                              const boost::asio::ip::tcp::endpoint& endpoint, bool dualStack);

using HolderLookup = std::function<PortHolder(const ListenFailure&)>;

// What the failure says about the port; the table is read only for a refused bind.
PortRefusal classify(const ListenFailure& failure, const HolderLookup& findHolder);

}  // namespace http
