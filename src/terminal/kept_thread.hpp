#pragma once
// A thread kept for the life of its owner that runs the calls handed to it, one at a time, in the
// order they came. What a library ties to its calling thread (windows, timers, overlapped I/O that
// the system cancels when the issuing thread ends, a COM apartment) then lives from one call to the
// next.
#include <cstddef>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace terminal {

// How a kept thread waits for work, the one part that differs between systems: POSIX waits on a
// condition variable; Windows also dispatches the messages of windows left on the thread, so that
// they never hang a program that sends to every window.
class WorkSignal {
 public:
  WorkSignal();  // throws LibraryError when the system gives no means to wait
  ~WorkSignal();
  WorkSignal(const WorkSignal&) = delete;
  WorkSignal& operator=(const WorkSignal&) = delete;

  // Any thread: wakes the waiter, or its next wait when it is not waiting now.
  void raise();
  // The kept thread: returns once raised since its last return.
  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class KeptThread {
 public:
  // The thread reserves stackReserveBytes for its stack; it starts at the first call.
  explicit KeptThread(std::size_t stackReserveBytes) : stackReserveBytes_(stackReserveBytes) {}
  // Lets the thread end once it has run the calls already handed to it.
  ~KeptThread();
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Runs call on the kept thread and waits for its result, or rethrows what it threw. Throws
  // LibraryError when the thread cannot be started; the next call tries again. The hand-over makes
  // nothing per call (a future would make its own lock and wait, each a trip to the system under
  // Wine).
  template <class Call>
  auto run(Call&& call) -> decltype(call()) {
    std::optional<decltype(call())> result;
    std::exception_ptr failure;
    runAndWait([&call, &result, &failure] {
      try {
        result.emplace(call());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

 private:
  struct Queue;
  std::shared_ptr<Queue> startedQueue();
  void runAndWait(const std::function<void()>& task);

  std::size_t stackReserveBytes_;
  std::mutex startLock_;
  std::shared_ptr<Queue> queue_;  // shared with the thread, which may outlive this owner
};

}  // namespace terminal
