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

ResendGuard::Pending::Pending(ResendGuard& guard, std::string_view operacion, std::string_view requestBody)
    : guard_(guard), entry_(guard.addPending(operacion, requestBody)) {}

ResendGuard::Pending::~Pending() {
  if (!settled_) guard_.settle(entry_, std::nullopt);
}

void ResendGuard::Pending::settle(KeptAnswer answer, bool delivered, bool cutShortByCancel) {
  settled_ = true;
  guard_.settle(entry_, delivered || cutShortByCancel ? std::nullopt : std::optional<KeptAnswer>(std::move(answer)));
}

ResendGuard::PendingEntry ResendGuard::addPending(std::string_view operacion, std::string_view requestBody) {
  std::lock_guard hold(lock_);
  return pending_.insert(pending_.end(), PendingAnswer{std::string(operacion), std::string(requestBody)});
}

void ResendGuard::settle(PendingEntry entry, std::optional<KeptAnswer> kept) {
  {
    std::lock_guard hold(lock_);
    if (kept && !entry->superseded)
      kept_ = Kept{std::move(entry->operacion), std::move(entry->requestBody), std::move(*kept), now_()};
    pending_.erase(entry);
  }
  settled_.notify_all();
}

bool ResendGuard::samePending(std::string_view operacion, std::string_view requestBody) const {
  for (const PendingAnswer& answer : pending_)
    if (!answer.superseded && answer.operacion == operacion && answer.requestBody == requestBody) return true;
  return false;
}

std::optional<ResendGuard::KeptAnswer> ResendGuard::take(std::string_view operacion, std::string_view requestBody) {
  std::unique_lock hold(lock_);
  const Clock::time_point deadline = now_() + kPendingWaitLimit;
  while (samePending(operacion, requestBody) && now_() < deadline) await_(hold, settled_, deadline);
  for (PendingAnswer& answer : pending_) answer.superseded = true;
  std::optional<Kept> kept = std::move(kept_);
  kept_.reset();
  if (!kept || kept->operacion != operacion || kept->requestBody != requestBody || now_() - kept->since > kKeptFor)
    return std::nullopt;
  return std::move(kept->answer);
}

void ResendGuard::forgetAll() {
  std::lock_guard hold(lock_);
  for (PendingAnswer& answer : pending_) answer.superseded = true;
  kept_.reset();
}

ResendGuard& resendGuard() {
  static ResendGuard* const processGuard = new ResendGuard();
  return *processGuard;
}

}  // namespace outcomes
