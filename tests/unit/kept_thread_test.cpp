// The kept thread that runs the payment library's calls: one thread for all of them, its stack,
// and what a call throws.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>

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

TEST(KeptThread, AThreadTheSystemRefusesIsALibraryError) {
  terminal::KeptThread kept(std::size_t{1} << 60);
  EXPECT_THROW(kept.run([] { return 0; }), terminal::LibraryError);
}

}  // namespace
