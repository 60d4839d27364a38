#pragma once
// Rounds of hand-shakes between an operation and a thread that waits on the busy flag as the result
// window closer does: take the flag, wait until the waiter has woken, release it, wait until the
// waiter has seen it clear and gone back to waiting. A waiter that sleeps through a take is a closer
// that leaves a result window open for good.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "terminal/busy_flag.hpp"

namespace busy_flag_wakes {

struct Shared {
  terminal::BusyFlag flag;
  std::atomic<int> woken{0};
  std::atomic<int> sawClear{0};
  std::atomic<bool> stop{false};
};

inline bool waitFor(const std::atomic<int>& count, int value, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (count.load() < value)
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::yield();
  return true;
}

// The first round whose take the waiter did not wake for within patience, or nullopt.
inline std::optional<int> firstMissedWake(int rounds, std::chrono::milliseconds patience) {
  auto shared = std::make_shared<Shared>();
  std::thread waiter([shared] {
    for (;;) {
      shared->flag.waitUntilTaken();
      if (shared->stop.load()) return;
      shared->woken.fetch_add(1);
      while (shared->flag.isTaken()) std::this_thread::yield();
      shared->sawClear.fetch_add(1);
    }
  });
  std::optional<int> missed;
  for (int round = 1; round <= rounds && !missed; ++round) {
    shared->flag.tryTake();
    if (!waitFor(shared->woken, round, patience)) missed = round;
    shared->flag.release();
    if (!missed && !waitFor(shared->sawClear, round, patience)) missed = round;
  }
  shared->stop.store(true);
  shared->flag.tryTake();
  // A waiter asleep through a take may sleep through this one too: it is left to the process's end.
  if (missed) waiter.detach();
  else waiter.join();
  return missed;
}

}  // namespace busy_flag_wakes
