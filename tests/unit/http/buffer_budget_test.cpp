/*
 * Checks a byte budget shared by many holders: a reservation is granted whole or refused without
 * effect, and a release makes room again. The first tests drive the counter directly, in steps and
 * from several threads; the last one goes through the read buffer's allocator, where a refusal
 * shows as an exception and a flag.
 */
#include "http/buffer_budget.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/connection.hpp"

namespace {

TEST(BufferBudgetTest, ReservesWhatFitsAndRefusesTheRestWholly) {
  struct Step {
    long long bytes;  // reserved when positive, released when negative
    bool granted;
    std::size_t reservedAfter;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"up to the total exactly", {{60, true, 60}, {40, true, 100}, {1, false, 100}}},
      {"a request over what is left takes nothing", {{60, true, 60}, {50, false, 60}, {40, true, 100}}},
      {"more than the total at once", {{101, false, 0}, {100, true, 100}}},
      {"released room can be reserved again", {{100, true, 100}, {-30, true, 70}, {30, true, 100}, {1, false, 100}}},
      {"nothing costs nothing, even when full", {{100, true, 100}, {0, true, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    http::BufferBudget budget(100);
    for (const Step& step : c.steps) {
      // The sign picks the call; granted is not looked at for a release. In the second case 60 is
      // taken, 50 refused with the count still at 60, then 40 fills it to 100.
      if (step.bytes < 0) {
        budget.release(static_cast<std::size_t>(-step.bytes));
      } else {
        EXPECT_EQ(budget.reserve(static_cast<std::size_t>(step.bytes)), step.granted) << step.bytes;
      }
      EXPECT_EQ(budget.reserved(), step.reservedAfter);
    }
  }
}

TEST(BufferBudgetTest, ThreadsReservingAtOnceNeverOvershoot) {
  http::BufferBudget budget(1000);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (budget.reserve(7)) ++granted;
    });
  for (auto& thread : threads) thread.join();
  // The 8000 attempts ask for 56000 bytes, far over the total, so the budget ends full: 142 grants
  // make 994 and one more would need 1001.
  EXPECT_EQ(granted.load(), 1000 / 7);
  EXPECT_EQ(budget.reserved(), std::size_t{1000 / 7 * 7});
}

// A connection's read buffer as the connection makes it: its growth, shrinking and end move the
// budget, and growth beyond it fails as Beast's reads expect.
TEST(BudgetedReadBufferTest, GrowsWithinTheBudgetAndGivesItBack) {
  http::BufferBudget budget(64 * 1024);
  http::BufferRoom room{budget};
  {
    // The buffer's own limit is far above the 64 KiB budget, so the length_error below comes from
    // the budget.
    http::ReadBuffer buffer(1024 * 1024, http::BudgetedAllocator<char>(room));
    buffer.commit(buffer.prepare(1000).size());
    EXPECT_EQ(budget.reserved(), buffer.capacity());
    EXPECT_FALSE(room.refused);

    EXPECT_THROW(buffer.prepare(64 * 1024), std::length_error);
    EXPECT_TRUE(room.refused);
    EXPECT_EQ(buffer.size(), 1000u) << "a refused growth keeps what the buffer held";

    http::BufferRoom other{budget};
    http::ReadBuffer second(1024 * 1024, http::BudgetedAllocator<char>(other));
    const std::size_t left = 64 * 1024 - buffer.capacity();
    EXPECT_THROW(second.prepare(left + 1), std::length_error) << "the room is shared by every buffer";
    // The failed attempt took nothing, or the exact remainder would not fit now.
    EXPECT_NO_THROW(second.prepare(left));

    buffer.consume(1000);
    buffer.shrink_to_fit();
    EXPECT_EQ(budget.reserved(), second.capacity());
  }
  EXPECT_EQ(budget.reserved(), 0u) << "ended buffers give their room back";
}

}  // namespace
