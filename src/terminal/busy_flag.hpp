#pragma once
// The flag that lets one terminal operation run at a time, and on which the result window closer
// waits while no operation runs.
#include <atomic>

#include "platform/lock.hpp"

namespace terminal {

class BusyFlag {
 public:
  // One test-and-set: false when it was already taken. A take wakes waitUntilTaken().
  bool tryTake();
  void release() { taken_.store(false); }
  bool isTaken() const { return taken_.load(); }
  // Returns once the flag is taken (at once when it is). The wake-up is a condition variable, not
  // the atomic's own wait: on MinGW's runtime that wait can miss a notify that comes between its
  // last look at the value and its sleep, and a closer asleep through an operation leaves the
  // operation's result window open, the library call waiting on it and the flag taken for good.
  void waitUntilTaken() const;

 private:
  std::atomic<bool> taken_{false};
  mutable platform::Lock wakeLock_;
  mutable platform::Condition wake_;
};

}  // namespace terminal
