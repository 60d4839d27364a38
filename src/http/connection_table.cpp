/*
 * Keeps one entry per open connection under a single mutex and decides, when the cap is reached,
 * which waiting connection gives way. An entry arrives through admit, switches between waiting and
 * busy through requestStarted and requestEnded, and leaves through remove. An aborted entry stays
 * in the map until remove is called for it, so live_, not the map's size, is held against the cap.
 */
#include "http/connection_table.hpp"

namespace http {

ConnectionTable::ConnectionTable(std::size_t cap, Abort abort, std::function<Clock::time_point()> now)
    : cap_(cap), abort_(std::move(abort)), now_(std::move(now)) {}

ConnectionTable::Admission ConnectionTable::admit(std::uintptr_t socket, ConnectionId& id) {
  std::lock_guard<std::mutex> hold(lock_);
  Admission admission = Admission::admitted;
  if (live_ >= cap_) {
    if (!abortLongestWaiting()) return Admission::refused;
    admission = Admission::admittedInPlaceOfAnIdleOne;
  }
  id = nextId_++;
  entries_.emplace(id, Entry{socket, false, false, now_()});
  ++live_;
  return admission;
}

// With the lock held. Aborting under the lock keeps the socket open meanwhile: its thread removes
// the entry, under the same lock, before it closes the socket.
bool ConnectionTable::abortLongestWaiting() {
  Entry* longest = nullptr;
  for (auto& [id, entry] : entries_) {
    if (entry.inRequest || entry.aborted) continue;
    if (longest == nullptr || entry.waitingSince < longest->waitingSince) longest = &entry;
  }
  if (longest == nullptr) return false;
  longest->aborted = true;
  // Uncounted here, so remove skips it later. With a cap of 2 and two waiting connections, a third
  // takes live_ from 2 to 1 and back to 2, while entries_ holds 3.
  --live_;
  abort_(longest->socket);
  return true;
}

bool ConnectionTable::requestStarted(ConnectionId id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.aborted) return false;
  found->second.inRequest = true;
  return true;
}

void ConnectionTable::requestEnded(ConnectionId id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto found = entries_.find(id); found != entries_.end()) {
    found->second.inRequest = false;
    found->second.waitingSince = now_();
  }
}

void ConnectionTable::remove(ConnectionId id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  if (!found->second.aborted) --live_;
  entries_.erase(found);
}

std::size_t ConnectionTable::open() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

bool BurstRecord::startsBurst() {
  std::lock_guard<std::mutex> hold(lock_);
  const Clock::time_point now = now_();
  // Each event moves last_, so a steady flood stays one burst. With quiet at 10 s, events at 0, 4
  // and 12 s give true, false, false; one at 22 s gives true.
  const bool starts = !seen_ || now - last_ >= quiet_;
  seen_ = true;
  last_ = now;
  return starts;
}

}  // namespace http
