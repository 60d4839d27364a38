// The kept thread that runs the payment library's calls: one thread for all of them, its stack,
// and what a call throws.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "terminal/kept_thread.hpp"
#include "terminal/library.hpp"
#include "terminal/library_thread.hpp"
#include "thread_stack.hpp"

namespace {

thread_local int leftByAnEarlierCall = 0;

TEST(KeptThread, EveryCallRunsOnTheSameThreadWhichKeepsWhatEarlierCallsLeft) {
  terminal::KeptThread kept(terminal::kLibraryStackBytes);
  const std::thread::id first = kept.run([] {
    leftByAnEarlierCall = 42;
    return std::this_thread::get_id();
  });
  EXPECT_NE(first, std::this_thread::get_id());
  for (int call = 0; call < 3; ++call) {
    const auto [thread, left] = kept.run([] { return std::pair(std::this_thread::get_id(), leftByAnEarlierCall); });
    EXPECT_EQ(thread, first) << call;
    EXPECT_EQ(left, 42) << call;
  }
}

// Twice the 8 MiB that a thread asking for nothing gets here, so that only the request can give it.
// (The C library may hand a thread a larger stack it kept from an ended one, so there is no upper
// bound to check.)
TEST(KeptThread, ReservesTheStackAskedFor) {
  constexpr std::size_t asked = 16 * 1024 * 1024;
  terminal::KeptThread kept(asked);
  EXPECT_GE(kept.run([] { return testthread::currentStackBytes(); }), asked);
}

TEST(KeptThread, WhatACallThrowsReachesItsCallerAndTheThreadGoesOn) {
  struct Case {
    std::function<int()> call;
    const std::type_info& type;
    const char* text;
  };
  const Case cases[] = {
      {[]() -> int { throw terminal::LibraryError("library missing"); }, typeid(terminal::LibraryError),
       "library missing"},
      {[]() -> int { throw std::length_error("too many arguments"); }, typeid(std::length_error), "too many arguments"},
  };
  terminal::KeptThread kept(terminal::kLibraryStackBytes);
  const std::thread::id thread = kept.run([] { return std::this_thread::get_id(); });
  for (const Case& thrower : cases) {
    try {
      kept.run(thrower.call);
      ADD_FAILURE() << thrower.text << ": nothing thrown";
    } catch (const std::exception& error) {
      EXPECT_EQ(typeid(error), thrower.type) << thrower.text;
      EXPECT_STREQ(error.what(), thrower.text);
    }
    EXPECT_EQ(kept.run([] { return std::this_thread::get_id(); }), thread) << thrower.text;
  }
}

// A stop or cancel may come from several connections at once: each caller waits for its own call,
// however the calls of the others interleave with it, and gets its own result.
TEST(KeptThread, CallersAtOnceEachGetTheirOwnResult) {
  terminal::KeptThread kept(terminal::kLibraryStackBytes);
  const std::thread::id thread = kept.run([] { return std::this_thread::get_id(); });
  constexpr int kCallers = 8;
  constexpr int kCallsEach = 200;
  std::atomic<int> wrong{0};
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      for (int call = 0; call < kCallsEach; ++call) {
        const int asked = caller * kCallsEach + call;
        const auto [answer, ranOn] = kept.run([asked] {
          if (asked % 7 == 0) std::this_thread::yield();
          return std::pair(asked, std::this_thread::get_id());
        });
        if (answer != asked) ++wrong;
        if (ranOn != thread) ++elsewhere;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(KeptThread, AThreadTheSystemRefusesIsALibraryError) {
  // Three quarters of the address space, 32-bit or 64-bit: no system gives a thread that much.
  terminal::KeptThread kept(std::numeric_limits<std::size_t>::max() / 4 * 3);
  EXPECT_THROW(kept.run([] { return 0; }), terminal::LibraryError);
}

TEST(KeptThread, ARefusedThreadSaysWhy) {
  constexpr std::size_t kStack = std::numeric_limits<std::size_t>::max() / 4 * 3;
  const failure::Result<void> refused = platform::startThread([] {}, kStack);
  ASSERT_FALSE(refused);
  terminal::KeptThread kept(kStack);
  try {
    kept.run([] { return 0; });
    ADD_FAILURE() << "the thread started";
  } catch (const terminal::LibraryError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot start a thread for the payment library: " + refused.failure().text);
  }
}

}  // namespace
