#pragma once
// A click handed over without a buffer: each click reaches one thread that waits for it at that
// moment, and a click that finds no waiting thread is lost.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tray {

class ClickNotice {
 public:
  // Blocks until a click is handed to this thread.
  void wait();

  // Hands a click to one waiting thread; false (the click is lost) when no thread waits for one.
  bool notify();

 private:
  std::mutex lock_;
  std::condition_variable handed_;
  std::size_t waiting_ = 0;
  std::size_t handedOver_ = 0;
};

}  // namespace tray
