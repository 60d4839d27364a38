#include "terminal/busy_flag.hpp"

namespace terminal {

bool BusyFlag::tryTake() {
  if (taken_.exchange(true)) return false;
  // A waiter looks at the flag and falls asleep with the mutex held: once the mutex is ours it is
  // either asleep, and woken below, or has not looked yet, and sees the flag taken.
  { std::lock_guard<std::mutex> passing(wakeMutex_); }
  wake_.notify_all();
  return true;
}

void BusyFlag::waitUntilTaken() const {
  std::unique_lock<std::mutex> hold(wakeMutex_);
  wake_.wait(hold, [this] { return taken_.load(); });
}

}  // namespace terminal
