#include "terminal/kept_thread.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>

#include "platform/platform.hpp"
#include "terminal/library.hpp"

namespace terminal {

struct KeptThread::Queue {
  WorkSignal signal;
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  bool ending = false;
  // Tasks handed and run so far: they run in the order they came. Callers wait on the one
  // condition the queue keeps for its whole life.
  std::uint64_t handed = 0;
  std::uint64_t ran = 0;
  std::condition_variable taskRan;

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
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
      {
        std::lock_guard hold(lock);
        ++ran;
      }
      taskRan.notify_all();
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

void KeptThread::runToItsEnd(std::function<void()> task) {
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard hold(startLock_);
    if (!queue_) {
      auto started = std::make_shared<Queue>();
      if (!platform::startThread([started] { started->serve(); }, stackReserveBytes_))
        throw LibraryError("cannot start a thread for the payment library");
      queue_ = std::move(started);
    }
    queue = queue_;
  }
  std::uint64_t number = 0;
  {
    std::lock_guard hold(queue->lock);
    queue->tasks.push_back(std::move(task));
    number = ++queue->handed;
  }
  queue->signal.raise();
  std::unique_lock hold(queue->lock);
  queue->taskRan.wait(hold, [&queue, number] { return queue->ran >= number; });
}

}  // namespace terminal
