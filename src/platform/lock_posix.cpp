/*
 * Builds the process-local lock and condition on std::mutex and std::condition_variable.
 */
#include <condition_variable>

#include "platform/lock.hpp"

namespace platform {

struct Lock::State {
  std::mutex mutex;
};

Lock::Lock() : state_(std::make_unique<State>()) {}
Lock::~Lock() = default;
void Lock::lock() { state_->mutex.lock(); }
void Lock::unlock() { state_->mutex.unlock(); }

struct Condition::State {
  std::condition_variable variable;
};

Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;

void Condition::wait(std::unique_lock<Lock>& held) {
  // Takes over the mutex that held has already locked; locking it again would deadlock.
  std::unique_lock<std::mutex> inner(held.mutex()->state_->mutex, std::adopt_lock);
  state_->variable.wait(inner);
  // Leaves the mutex locked for held to unlock later.
  inner.release();
}

void Condition::notifyAll() { state_->variable.notify_all(); }

}  // namespace platform
