#include "operations/resend_guard.hpp"

namespace operations {

void ResendGuard::keep(std::string_view operacion, std::string_view requestBody, KeptAnswer answer,
                       Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  kept_ = Kept{std::string(operacion), std::string(requestBody), std::move(answer), now};
}

std::optional<ResendGuard::KeptAnswer> ResendGuard::take(std::string_view operacion, std::string_view requestBody,
                                                         Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  std::optional<Kept> kept = std::move(kept_);
  kept_.reset();
  if (!kept || kept->operacion != operacion || kept->requestBody != requestBody || now - kept->since > kKeptFor)
    return std::nullopt;
  return std::move(kept->answer);
}

ResendGuard& resendGuard() {
  static ResendGuard* const processGuard = new ResendGuard();
  return *processGuard;
}

}  // namespace operations
