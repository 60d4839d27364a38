// The system's services on POSIX: a thread the system refuses says why, and its body is freed
// unrun.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <limits>
#include <memory>

namespace {

// Three quarters of the address space, 32-bit or 64-bit: no system gives a thread that much.
constexpr std::size_t kStackNoSystemGives = std::numeric_limits<std::size_t>::max() / 4 * 3;

TEST(StartThread, RunsTheBodyOnAThreadOfItsOwn) {
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  const failure::Result<void> started = platform::startThread([ran] { ran->set_value(); }, 64 * 1024);
  ASSERT_TRUE(started) << started.failure().text;
  done.get();
}

TEST(StartThread, ARefusedThreadGivesTheSystemsCodeAndItsText) {
  // The body owns a share of this counter: a refused thread must free it, unrun.
  auto runs = std::make_shared<int>(0);
  const failure::Result<void> started = platform::startThread([runs] { ++*runs; }, kStackNoSystemGives);
  ASSERT_FALSE(started);
  // EAGAIN where the stack cannot be mapped, EINVAL where its size overflows inside the system.
  EXPECT_NE(started.failure().code, 0u);
  EXPECT_EQ(started.failure().text, std::strerror(static_cast<int>(started.failure().code)));
  EXPECT_EQ(*runs, 0);
  EXPECT_EQ(runs.use_count(), 1);
}

}  // namespace
