#pragma once
// A lock and a condition variable whose waits and wakes stay inside the process. On Windows they are
// the system's slim reader/writer lock and condition variable, which Wine runs on futexes; the C++
// runtime's (MinGW's winpthreads) wait on and release a semaphore, each a request to Wine's server,
// which a hand-over between two threads pays several times over.
#include <memory>
#include <mutex>

namespace platform {

class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock();
  void unlock();

 private:
  friend class Condition;
  struct State;
  std::unique_ptr<State> state_;
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // As std::condition_variable: held is locked by the caller, let go while asleep and locked again
  // on return, which may come without a notify.
  void wait(std::unique_lock<Lock>& held);
  template <class Predicate>
  void wait(std::unique_lock<Lock>& held, Predicate done) {
    while (!done()) wait(held);
  }
  void notifyAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
