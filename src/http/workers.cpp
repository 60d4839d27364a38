#include "http/workers.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace http {

ConnectionWorkers::ConnectionWorkers(std::size_t stackBytes, std::chrono::milliseconds keptIdle)
    : stackBytes_(stackBytes), pool_(std::make_shared<Pool>()) {
  pool_->keptIdle = keptIdle;
}

failure::Result<void> ConnectionWorkers::run(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(pool_->lock);
    if (!pool_->idle.empty()) {
      IdleThread* waiting = pool_->idle.back();
      pool_->idle.pop_back();
      waiting->work = std::move(work);
      waiting->workCame.notify_one();
      return {};
    }
  }
  return platform::startThread([pool = pool_, first = std::move(work)]() mutable { workLoop(pool, std::move(first)); },
                               stackBytes_);
}

std::size_t ConnectionWorkers::idle() const {
  std::lock_guard<std::mutex> hold(pool_->lock);
  return pool_->idle.size();
}

void ConnectionWorkers::workLoop(const std::shared_ptr<Pool>& pool, std::function<void()> work) {
  IdleThread self;
  for (;;) {
    work();
    work = nullptr;
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->idle.push_back(&self);
    if (!self.workCame.wait_for(hold, pool->keptIdle, [&self] { return self.work != nullptr; })) {
      // Still in the list: only run() takes a thread out, and it hands work as it does.
      pool->idle.erase(std::find(pool->idle.begin(), pool->idle.end(), &self));
      return;
    }
    work = std::move(self.work);
    self.work = nullptr;
  }
}

}  // namespace http
