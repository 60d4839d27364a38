/*
 * Keeps at most one undelivered answer, plus a list of answers whose delivery is still unknown,
 * all under one lock. A Pending adds its list entry when built and takes it out through settle,
 * which may turn it into the kept answer. take waits on the condition variable while a matching
 * entry is pending, then empties the kept answer whether or not it matches.
 */
#include "outcomes/resend_guard.hpp"

namespace outcomes {

ResendGuard::ResendGuard()
    : now_(Clock::now),
      await_([](std::unique_lock<std::mutex>& hold, std::condition_variable& settled, Clock::time_point deadline) {
        settled.wait_until(hold, deadline);
      }) {}

void ResendGuard::useTime(std::function<Clock::time_point()> now, AwaitSettled await) {
  std::lock_guard hold(lock_);
  now_ = std::move(now);
  await_ = std::move(await);
}

ResendGuard::HeldRequest::HeldRequest(const GuardedRequest& request)
    : operacion(request.operacion), body(request.body), idempotencyKey(request.idempotencyKey) {}

ResendGuard::Pending::Pending(ResendGuard& guard, const GuardedRequest& request)
    : guard_(guard), entry_(guard.addPending(request)) {}

ResendGuard::Pending::~Pending() {
  // Without this the entry would stay listed, and the same request would wait for it until its
  // deadline.
  if (!settled_) guard_.settle(entry_, std::nullopt);
}

void ResendGuard::Pending::settle(KeptAnswer answer, bool delivered, bool cutShortByCancel) {
  settled_ = true;
  guard_.settle(entry_, delivered || cutShortByCancel ? std::nullopt : std::optional<KeptAnswer>(std::move(answer)));
}

ResendGuard::PendingEntry ResendGuard::addPending(const GuardedRequest& request) {
  std::lock_guard hold(lock_);
  // List iterators stay valid while other entries come and go, so a Pending can hold its own until
  // settle erases it.
  return pending_.insert(pending_.end(), PendingAnswer{HeldRequest(request)});
}

void ResendGuard::settle(PendingEntry entry, std::optional<KeptAnswer> kept) {
  {
    std::lock_guard hold(lock_);
    if (kept && !entry->superseded) kept_ = Kept{std::move(entry->request), std::move(*kept), now_()};
    pending_.erase(entry);
  }
  settled_.notify_all();
}

bool ResendGuard::samePending(const GuardedRequest& request) const {
  for (const PendingAnswer& answer : pending_)
    if (!answer.superseded && answer.request.view() == request) return true;
  return false;
}

std::optional<ResendGuard::KeptAnswer> ResendGuard::take(const GuardedRequest& request) {
  std::unique_lock hold(lock_);
  // Fixed once, so wake-ups for other requests' answers do not lengthen the wait.
  const Clock::time_point deadline = now_() + kPendingWaitLimit;
  while (samePending(request) && now_() < deadline) await_(hold, settled_, deadline);
  // This also marks the same request's entry when the wait ran out: an answer settling later is
  // not kept.
  for (PendingAnswer& answer : pending_) answer.superseded = true;
  std::optional<Kept> kept = std::move(kept_);
  kept_.reset();
  if (!kept || kept->request.view() != request || now_() - kept->since > kKeptFor) return std::nullopt;
  return std::move(kept->answer);
}

void ResendGuard::forgetAll() {
  std::lock_guard hold(lock_);
  for (PendingAnswer& answer : pending_) answer.superseded = true;
  kept_.reset();
}

}  // namespace outcomes
