#pragma once
// A TCP connection between a client actor and the program's real connection code, with the
// platform's socket calls answered from here (wire.cpp defines them for the simulation, in place of
// the system's): the bytes each side sent, how each side ended, the time-outs the server set, all
// under the scheduler, so that a seed replays every byte's arrival.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scheduler.hpp"

namespace sim {

struct Wire {
  std::string toServer;             // sent by the client, not read by the server yet
  bool clientSendingEnded = false;  // its end of stream is behind toServer: it half-closed or closed
  bool clientClosed = false;        // its socket is closed: bytes that reach it reset the connection
  bool reset = false;
  std::string toClient;             // what the server wrote and the client has not read
  bool serverClosed = false;        // the connection's serving ended
  // The answers written, by the request they answered (in the order the client sent its
  // requests), into a client that had closed before they were written.
  std::vector<bool> writtenAfterClose;
  std::size_t answering = 0;        // the request whose handler runs, or ran last
  bool breaksAtAnswer = false;      // the connection breaks when an answer's first bytes go out
  Millis receiveTimeout = 0;        // as the server set it; 0: none set
};

// The wires of the running schedule by the number that stands for a socket.
class Wires {
 public:
  explicit Wires(Scheduler& scheduler);
  ~Wires();
  Wires(const Wires&) = delete;
  Wires& operator=(const Wires&) = delete;

  // A socket number for a wire, and its wire; the socket is a real one the system made, so that
  // calls the connection code makes on it directly (its options, its shutdown) have a handle.
  std::uintptr_t add(std::shared_ptr<Wire> wire, int systemSocket);
  void remove(std::uintptr_t socket);
  Wire& at(std::uintptr_t socket);
  Scheduler& scheduler() { return scheduler_; }

  static Wires& current();

 private:
  Scheduler& scheduler_;
  std::vector<std::pair<std::uintptr_t, std::shared_ptr<Wire>>> wires_;
};

}  // namespace sim
