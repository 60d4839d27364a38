#pragma once
// The threads that serve connections, kept a while once their connection has ended, so that the
// next connection takes a waiting thread instead of a new one: making a thread is the costliest
// step of taking a connection (over a millisecond under Wine), and a flood makes one per connection.
// Work goes to the thread that became idle last, so that the threads a burst left beyond what the
// steady traffic needs see no work and leave once they have waited the time kept.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "failure/failure.hpp"

namespace http {

class ConnectionWorkers {
 public:
  ConnectionWorkers(std::size_t stackBytes, std::chrono::milliseconds keptIdle);

  // Runs work on a waiting thread, or on a new one with stackBytes of stack; the system's reason when
  // no thread could be started (the work is then not run).
  failure::Result<void> run(std::function<void()> work);

  // Threads waiting for work now.
  std::size_t idle() const;

 private:
  // A waiting thread's place, on its own stack: the work handed to it and its wake-up.
  struct IdleThread {
    std::condition_variable workCame;
    std::function<void()> work;
  };
  // Shared with the threads, which may outlive this object.
  struct Pool {
    std::chrono::milliseconds keptIdle;
    mutable std::mutex lock;
    std::vector<IdleThread*> idle;  // the last to become idle at the back
  };

  static void workLoop(const std::shared_ptr<Pool>& pool, std::function<void()> work);

  std::size_t stackBytes_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace http
