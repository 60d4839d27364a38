// The busy flag: one holder at a time, and a waiter woken by every take.
#include "terminal/busy_flag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "busy_flag_wakes.hpp"

namespace {

TEST(BusyFlagTest, OneTakerUntilReleased) {
  terminal::BusyFlag flag;
  EXPECT_FALSE(flag.isTaken());
  EXPECT_TRUE(flag.tryTake());
  EXPECT_TRUE(flag.isTaken());
  EXPECT_FALSE(flag.tryTake());
  EXPECT_TRUE(flag.isTaken()) << "a refused take leaves the flag to its holder";
  flag.release();
  EXPECT_FALSE(flag.isTaken());
  EXPECT_TRUE(flag.tryTake());
}

TEST(BusyFlagTest, AWaiterReturnsAtOnceWhenTakenAndWakesAtTheTake) {
  terminal::BusyFlag flag;
  flag.tryTake();
  flag.waitUntilTaken();
  flag.release();
  std::thread taker([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.tryTake();
  });
  flag.waitUntilTaken();
  EXPECT_TRUE(flag.isTaken());
  taker.join();
}

TEST(BusyFlagTest, EveryTakeWakesTheWaiter) {
  EXPECT_EQ(busy_flag_wakes::firstMissedWake(20000, std::chrono::seconds(5)), std::nullopt);
}

}  // namespace
