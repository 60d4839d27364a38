#include "http/workers.hpp"

#include "platform/platform.hpp"

namespace http {

ConnectionWorkers::ConnectionWorkers(std::size_t stackBytes, std::chrono::milliseconds keptIdle)
    : stackBytes_(stackBytes), pool_(std::make_shared<Pool>()) {
  pool_->keptIdle = keptIdle;
}

failure::Result<void> ConnectionWorkers::run(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(pool_->lock);
    if (pool_->idleThreads > pool_->waitingWork.size()) {
      pool_->waitingWork.push_back(std::move(work));
      pool_->workCame.notify_one();
      return {};
    }
  }
  return platform::startThread([pool = pool_, first = std::move(work)]() mutable { workLoop(pool, std::move(first)); },
                               stackBytes_);
}

std::size_t ConnectionWorkers::idle() const {
  std::lock_guard<std::mutex> hold(pool_->lock);
  return pool_->idleThreads;
}

void ConnectionWorkers::workLoop(const std::shared_ptr<Pool>& pool, std::function<void()> work) {
  for (;;) {
    work();
    work = nullptr;
    std::unique_lock<std::mutex> hold(pool->lock);
    ++pool->idleThreads;
    const bool came = pool->workCame.wait_for(hold, pool->keptIdle, [&pool] { return !pool->waitingWork.empty(); });
    --pool->idleThreads;
    if (!came) return;
    work = std::move(pool->waitingWork.front());
    pool->waitingWork.pop_front();
  }
}

}  // namespace http
