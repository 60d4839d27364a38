#include "tray/click_notice.hpp"

namespace tray {

void ClickNotice::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  ++waiting_;
  handed_.wait(hold, [this] { return handedOver_ > 0; });
  --handedOver_;
  --waiting_;
}

bool ClickNotice::notify() {
  std::lock_guard<std::mutex> hold(lock_);
  // Waiting threads that already hold a click of their own, not yet woken, do not count.
  if (waiting_ == handedOver_) return false;
  ++handedOver_;
  handed_.notify_one();
  return true;
}

}  // namespace tray
