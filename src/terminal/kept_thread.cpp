#include "terminal/kept_thread.hpp"

#include <deque>

#include "platform/lock.hpp"
#include "platform/platform.hpp"
#include "terminal/library.hpp"

namespace terminal {

struct KeptThread::Queue {
  WorkSignal signal;
  platform::Lock lock;
  std::deque<std::function<void()>> tasks;
  bool ending = false;
  // Notified, with the lock held, each time a caller's task has run.
  platform::Condition taskDone;

  // The thread's whole life: each task in turn, waiting for the signal whenever there is none.
  void serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock hold(lock);
        while (tasks.empty() && !ending) {
          hold.unlock();
          signal.wait();
          hold.lock();
        }
        // Empty here only when ending is set, so queued tasks still run before the thread leaves.
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // Runs outside the lock, so hand can queue more meanwhile.
      task();
    }
  }
};

KeptThread::~KeptThread() {
  if (!queue_) return;
  {
    std::lock_guard hold(queue_->lock);
    queue_->ending = true;
  }
  queue_->signal.raise();
}

std::shared_ptr<KeptThread::Queue> KeptThread::startedQueue() {
  std::lock_guard hold(startLock_);
  if (!queue_) {
    auto started = std::make_shared<Queue>();
    if (const failure::Result<void> thread = platform::startThread([started] { started->serve(); }, stackReserveBytes_);
        !thread)
      throw LibraryError("cannot start a thread for the payment library: " + thread.failure().text);
    queue_ = std::move(started);
  }
  return queue_;
}

void KeptThread::runAndWait(const std::function<void()>& task) {
  const std::shared_ptr<Queue> queue = startedQueue();
  bool done = false;
  {
    std::lock_guard hold(queue->lock);
    queue->tasks.push_back([&task, &done, &queue = *queue] {
      task();
      std::lock_guard held(queue.lock);
      done = true;
      queue.taskDone.notifyAll();
    });
  }
  queue->signal.raise();
  std::unique_lock hold(queue->lock);
  queue->taskDone.wait(hold, [&done] { return done; });
}

}  // namespace terminal
