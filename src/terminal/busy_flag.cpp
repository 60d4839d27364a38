#include "terminal/busy_flag.hpp"

namespace terminal {

bool BusyFlag::tryTake() {
  if (taken_.exchange(true)) return false;
  // A waiter looks at the flag and falls asleep with the lock held: once the lock is ours it is
  // either asleep, and woken below, or has not looked yet, and sees the flag taken.
  { std::lock_guard<platform::Lock> passing(wakeLock_); }
  wake_.notifyAll();
  return true;
}

void BusyFlag::waitUntilTaken() const {
  std::unique_lock<platform::Lock> hold(wakeLock_);
  wake_.wait(hold, [this] { return taken_.load(); });
}

}  // namespace terminal
