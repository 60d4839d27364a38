// The threads that serve connections: kept a while once idle, taken again by the next connection.
#include "http/workers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "platform/platform.hpp"

namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The work owns what it touches: its thread may still be leaving set_value() or wait() after the
// test has gone on.
std::thread::id runAndWait(http::ConnectionWorkers& workers) {
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> ranOn = ran->get_future();
  EXPECT_TRUE(workers.run([ran] { ran->set_value(std::this_thread::get_id()); }));
  return ranOn.get();
}

TEST(ConnectionWorkersTest, AnIdleThreadTakesTheNextWorkAndLeavesAfterAWhile) {
  http::ConnectionWorkers workers(256 * 1024, 300ms);
  const std::thread::id first = runAndWait(workers);
  ASSERT_TRUE(waitFor([&] { return workers.idle() == 1; }));
  EXPECT_EQ(runAndWait(workers), first) << "the waiting thread, not a new one";
  ASSERT_TRUE(waitFor([&] { return workers.idle() == 1; }));
  EXPECT_TRUE(waitFor([&] { return workers.idle() == 0; })) << "gone once idle for the time kept";
}

TEST(ConnectionWorkersTest, WorkThatComesWhileEveryThreadIsBusyGetsANewThread) {
  http::ConnectionWorkers workers(256 * 1024, 10s);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto holding = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> heldBy = holding->get_future();
  ASSERT_TRUE(workers.run([holding, released] {
    holding->set_value(std::this_thread::get_id());
    released.wait();
  }));
  const std::thread::id busy = heldBy.get();
  EXPECT_NE(runAndWait(workers), busy);
  release.set_value();
}

TEST(ConnectionWorkersTest, WorkNoThreadCanBeStartedForIsNotRunAndTheSystemSaysWhy) {
  // Three quarters of the address space, 32-bit or 64-bit: no system gives a thread that much.
  constexpr std::size_t kStack = std::numeric_limits<std::size_t>::max() / 4 * 3;
  const failure::Result<void> refused = platform::startThread([] {}, kStack);
  ASSERT_FALSE(refused);
  http::ConnectionWorkers workers(kStack, 10s);
  auto runs = std::make_shared<int>(0);
  const failure::Result<void> ran = workers.run([runs] { ++*runs; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure().text, refused.failure().text);
  EXPECT_EQ(runs.use_count(), 1) << "the work is dropped, not kept for a thread to come";
  EXPECT_EQ(*runs, 0);
}

// After a burst, steady work that one thread could serve keeps one thread: the others, never handed
// any, leave once idle for the time kept. Handed to any waiting thread, the steady work would keep
// every thread of the burst.
TEST(ConnectionWorkersTest, ThreadsABurstLeftBeyondTheSteadyWorkLeave) {
  constexpr std::size_t kBurst = 8;
  http::ConnectionWorkers workers(256 * 1024, 400ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (std::size_t i = 0; i < kBurst; ++i) ASSERT_TRUE(workers.run([released] { released.wait(); }));
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return workers.idle() == kBurst; }));
  bool fewLeft = false;
  for (auto until = std::chrono::steady_clock::now() + 3s; !fewLeft && std::chrono::steady_clock::now() < until;) {
    runAndWait(workers);
    std::this_thread::sleep_for(100ms);
    fewLeft = workers.idle() <= 2;
  }
  EXPECT_TRUE(fewLeft) << workers.idle() << " threads still kept";
}

}  // namespace
