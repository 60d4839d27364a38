/*
 * Builds the signal from a flag, a mutex and a condition variable.
 */
#include <condition_variable>
#include <mutex>

#include "terminal/kept_thread.hpp"

namespace terminal {

struct WorkSignal::State {
  std::mutex lock;
  std::condition_variable changed;
  bool raised = false;
};

WorkSignal::WorkSignal() : state_(std::make_unique<State>()) {}

WorkSignal::~WorkSignal() = default;

void WorkSignal::raise() {
  {
    std::lock_guard hold(state_->lock);
    state_->raised = true;
  }
  state_->changed.notify_one();
}

void WorkSignal::wait() {
  std::unique_lock hold(state_->lock);
  // The flag keeps a raise that came before the wait; several raises may end only one wait, so the
  // waiter must recheck its queue.
  state_->changed.wait(hold, [this] { return state_->raised; });
  state_->raised = false;
}

}  // namespace terminal
