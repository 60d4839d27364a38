// The hand-over of a tray click to the thread that waits for it.
#include "tray/click_notice.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ClickNoticeTest, AClickWithNoWaitingThreadIsLost) {
  tray::ClickNotice notice;
  EXPECT_FALSE(notice.notify());
  EXPECT_FALSE(notice.notify());
  // Not kept for later: a thread that starts waiting now still waits for a click of its own.
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    notice.wait();
    woken = true;
  });
  while (!notice.notify()) std::this_thread::yield();
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(ClickNoticeTest, EachClickWakesOneWaitingThread) {
  tray::ClickNotice notice;
  std::atomic<int> woken{0};
  std::thread first([&] {
    notice.wait();
    ++woken;
  });
  std::thread second([&] {
    notice.wait();
    ++woken;
  });
  while (!notice.notify()) std::this_thread::yield();
  while (woken.load() == 0) std::this_thread::yield();
  EXPECT_EQ(woken.load(), 1);
  while (!notice.notify()) std::this_thread::yield();
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(notice.notify());
}

}  // namespace
