// The journal's index in memory: what it keeps of each operation's lines, and what a roll-over
// drops.
#include "outcomes/journal_index.hpp"

#include <gtest/gtest.h>

#include <array>
#include <variant>
#include <vector>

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

// The latest operation is the one started last, whatever its id; a running operation outlives the
// file of its start line, and its start line written again is the same operation.
TEST(OperationIndexTest, TheLatestIsTheLastStartedAndARunningOneOutlivesItsFile) {
  using outcomes::kNumeroKey;
  outcomes::OperationIndex index;
  auto payment = [](const char* numero) { return outcomes::startedBy({{"operacion", "Pago"}, {"numero", numero}}); };
  index.started(2000, payment("F-1"));
  index.started(1000, payment("F-1"));
  index.started(1500, payment("F-2"));
  EXPECT_EQ(index.latest()->first, 1500);
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-1")->first, 1000);
  std::vector<outcomes::OperationId> newest;
  for (const auto* entry : index.newest(3)) newest.push_back(entry->first);
  EXPECT_EQ(newest, (std::vector<outcomes::OperationId>{1500, 1000, 2000}));
  index.started(3000, payment("F-1"));  // started later with the same numero, while 1000 runs

  const std::array<outcomes::OperationId, 1> running = {1000};
  index.rolledOver(running);
  index.rolledOver(running);  // the file of all four start lines is dropped
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.latest()->first, 1000);
  ASSERT_NE(index.latestWith(kNumeroKey, "F-1"), nullptr) << "lost with the later one";
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-1")->first, 1000);
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-2"), nullptr);
  index.ended(1000, outcomes::endingOf({{"fin", "2026-12-17T09:30:05+01:00"}, {"resultado", "end 1000"}}));
  index.startedAgain(1000, payment("F-9"));
  EXPECT_TRUE(std::holds_alternative<outcomes::EndedWithResult>(index.find(1000)->second.ending))
      << "written again, it keeps its lines";
  EXPECT_EQ(index.latestWith(kNumeroKey, "F-9"), nullptr);
  index.rolledOver();
  EXPECT_EQ(index.size(), 1u) << "its start line is in the current file now";
  index.rolledOver();
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
