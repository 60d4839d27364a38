#include "wire.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/platform.hpp"

namespace sim {
namespace {

Wires* running = nullptr;

// How many bytes one receive takes of what has arrived: any amount, so that the parser meets every
// boundary.
std::size_t pieceOf(Scheduler& scheduler, std::size_t arrived, std::size_t room) {
  const std::size_t most = std::min(arrived, room);
  return scheduler.chance(0.5) ? most : static_cast<std::size_t>(scheduler.between(1, static_cast<Millis>(most)));
}

platform::Transfer take(Wire& wire, Scheduler& scheduler, void* data, std::size_t size) {
  const std::size_t size_taken = pieceOf(scheduler, wire.toServer.size(), size);
  std::memcpy(data, wire.toServer.data(), size_taken);
  wire.toServer.erase(0, size_taken);
  return {platform::TransferStatus::ok, size_taken};
}

}  // namespace

Wires::Wires(Scheduler& scheduler) : scheduler_(scheduler) { running = this; }
Wires::~Wires() { running = nullptr; }

Wires& Wires::current() {
  if (running == nullptr) throw std::logic_error("a socket call outside a simulated schedule");
  return *running;
}

std::uintptr_t Wires::add(std::shared_ptr<Wire> wire, int systemSocket) {
  const auto socket = static_cast<std::uintptr_t>(systemSocket);
  wires_.emplace_back(socket, std::move(wire));
  return socket;
}

void Wires::remove(std::uintptr_t socket) {
  std::erase_if(wires_, [socket](const auto& entry) { return entry.first == socket; });
}

Wire& Wires::at(std::uintptr_t socket) {
  for (auto& [number, wire] : wires_)
    if (number == socket) return *wire;
  throw std::logic_error("a socket that is not a simulated one");
}

}  // namespace sim

// The system's socket calls as the connection code makes them, on the simulated wires. A call that
// waits lets the other actors run; each call is one of the serving actor's steps.
namespace platform {

failure::Result<void> setSocketTimeout(std::uintptr_t socket, bool forSend, int milliseconds) {
  if (!forSend) sim::Wires::current().at(socket).receiveTimeout = milliseconds;
  return {};
}

Transfer receive(std::uintptr_t socket, void* data, std::size_t size) {
  sim::Wires& wires = sim::Wires::current();
  sim::Scheduler& scheduler = wires.scheduler();
  sim::Wire& wire = wires.at(socket);
  scheduler.step();
  const sim::Millis deadline = scheduler.now() + (wire.receiveTimeout > 0 ? wire.receiveTimeout : 120'000);
  scheduler.waitUntil(deadline, [&wire] { return wire.reset || !wire.toServer.empty() || wire.clientSendingEnded; });
  if (wire.reset) return {TransferStatus::failed, 0};
  if (!wire.toServer.empty()) return sim::take(wire, scheduler, data, size);
  if (wire.clientSendingEnded) return {TransferStatus::closed, 0};
  return {TransferStatus::timedOut, 0};
}

// The bytes reach the client's side; a client whose socket is closed answers them with a reset,
// which the next call sees. The write itself succeeds, as the system's does.
Transfer sendGather(std::uintptr_t socket, const ByteRange* ranges, std::size_t count) {
  sim::Wires& wires = sim::Wires::current();
  sim::Wire& wire = wires.at(socket);
  wires.scheduler().step();
  if (wire.breaksAtAnswer) wire.reset = true;
  if (wire.reset) return {TransferStatus::failed, 0};
  std::size_t sent = 0;
  for (std::size_t i = 0; i < count; ++i) sent += ranges[i].size;
  if (wire.writtenAfterClose.size() <= wire.answering) wire.writtenAfterClose.resize(wire.answering + 1);
  if (wire.clientClosed) {
    wire.writtenAfterClose[wire.answering] = true;
    wire.reset = true;
    return {TransferStatus::ok, sent};
  }
  for (std::size_t i = 0; i < count; ++i) wire.toClient.append(static_cast<const char*>(ranges[i].data), ranges[i].size);
  return {TransferStatus::ok, sent};
}

Transfer receiveArrived(std::uintptr_t socket, void* data, std::size_t size) {
  sim::Wires& wires = sim::Wires::current();
  sim::Wire& wire = wires.at(socket);
  if (wire.reset) return {TransferStatus::failed, 0};
  if (!wire.toServer.empty()) return sim::take(wire, wires.scheduler(), data, size);
  if (wire.clientSendingEnded) return {TransferStatus::closed, 0};
  return {TransferStatus::ok, 0};
}

bool connectionReset(std::uintptr_t socket) { return sim::Wires::current().at(socket).reset; }

void abortSocket(std::uintptr_t socket) { sim::Wires::current().at(socket).reset = true; }

}  // namespace platform
