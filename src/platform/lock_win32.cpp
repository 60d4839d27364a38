#include <windows.h>

#include "platform/lock.hpp"

namespace platform {

// Neither needs freeing: both are one word, zero when unowned and unwaited.
struct Lock::State {
  SRWLOCK lock = SRWLOCK_INIT;
};

Lock::Lock() : state_(std::make_unique<State>()) {}
Lock::~Lock() = default;
void Lock::lock() { ::AcquireSRWLockExclusive(&state_->lock); }
void Lock::unlock() { ::ReleaseSRWLockExclusive(&state_->lock); }

struct Condition::State {
  CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;
};

Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;

// With no time limit the wait fails only on a lock that is not held exclusively, which held is.
void Condition::wait(std::unique_lock<Lock>& held) {
  ::SleepConditionVariableSRW(&state_->variable, &held.mutex()->state_->lock, INFINITE, 0);
}

void Condition::notifyAll() { ::WakeAllConditionVariable(&state_->variable); }

}  // namespace platform
