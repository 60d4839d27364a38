// The journal's index in memory: what it keeps of each operation's lines, and what a roll-over
// drops.
#include "outcomes/journal_index.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace {

TEST(OperationIndexTest, ARollOverForgetsWhatOnlyTheDroppedFileHeld) {
  using outcomes::kNumeroKey;
  outcomes::OperationIndex index;
  auto payment = [](const char* numero) { return outcomes::startedBy({{"operacion", "Pago"}, {"numero", numero}}); };
  index.started(1, payment("F-1"));
  index.started(2, payment("F-2"));
  index.rolledOver();  // 1 and 2 are in the older file now
  index.ended(2, outcomes::endingOf({{"fin", "2026-12-17T09:30:05+01:00"}, {"resultado", "end 2"}}));
  index.started(3, payment("F-1"));
  index.started(4, payment("F-4"));
  EXPECT_EQ(index.size(), 4u);
  const auto* ended = std::get_if<outcomes::EndedWithResult>(&index.latestWith(kNumeroKey, "F-2")->second.ending);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->resultado, "end 2");

  index.rolledOver();  // the file of 1 and 2 is dropped, its end line 2 with it
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-1")->first, 3);
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-2"), nullptr);
  index.delivered(2, true);
  EXPECT_EQ(index.size(), 2u) << "a line about a forgotten operation brings nothing back";

  index.rolledOver();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.latest(), nullptr);
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-4"), nullptr);
}

}  // namespace
