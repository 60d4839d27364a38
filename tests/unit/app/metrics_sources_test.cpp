// The metrics file's facts as the entry gathers them: the journal's operations since this copy
// started (the one a crashed copy left without an end included), its write state, the library.
#include "app/metrics_sources.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "memory_journal_store.hpp"

namespace {

using outcomes::RecordedMember;

// A fixed clock for the journal, so that no time depends on when the tests run.
platform::LocalTime morning() { return {2026, 12, 17, 9, 30, 5, 60}; }

// Opens a journal on files that the caller holds. They must outlive it, because its store goes on
// using them: a failure switched on in them later reaches the journal's next write.
std::unique_ptr<outcomes::Journal> openJournal(testjournal::MemoryFiles& files) {
  auto journal = std::make_unique<outcomes::Journal>(morning, outcomes::Journal::kRollOverBytes,
                                                     [] { return std::int64_t{0}; });
  journal->useStore(std::make_unique<testjournal::MemoryStore>(files));
  return journal;
}

// Starts an operation and leaves it open. The caller ends it, or lets it stand for one in progress
// or cut off by a crash.
outcomes::OperationId pay(outcomes::Journal& journal, std::string_view operacion) {
  const std::array<RecordedMember, 2> members = {{{"importe", "12.50"}, {"numero", "F-1"}}};
  return *journal.start(operacion, members).id;
}

using Counts = std::map<std::pair<std::string, std::string>, std::uint64_t>;

TEST(MetricsSourcesTest, CountsWhatThisCopyDidAndWhatTheCrashedOneLeft) {
  testjournal::MemoryFiles files;
  auto before = openJournal(files);
  before->end(pay(*before, "Pago"), std::string("<xml/>"));  // an earlier copy's: not counted
  pay(*before, "Pago");                                     // the copy crashed during it
  // The journal goes with operation 2 still open. The next journal on these files finds it without
  // an end and takes it as "interrumpida".
  before.reset();

  for (const std::uint32_t restarts : {0u, 1u}) {
    SCOPED_TRACE(restarts);
    // Each round works on its own copy; on shared files the second round would open a journal that
    // already holds the first round's operations.
    testjournal::MemoryFiles copy = files;
    auto journal = openJournal(copy);
    // Built after the journal has read its files and before a new operation starts, so the newest
    // one at opening is 2, interrupted. Without a restart counting begins at 3, after one at 2;
    // operation 1 is left out both times.
    const app::MetricsSources sources(*journal, {restarts, "", ""}, "1.2.0", "2704", 1798963200);
    const outcomes::OperationId paid = pay(*journal, "Pago");
    journal->end(paid, std::string("<xml/>"));
    // The one answer marked as not delivered; the refund's below is delivered, so
    // answersUndelivered is 1.
    journal->delivered(paid, false);
    const outcomes::OperationId refunded = pay(*journal, "Devolucion");
    journal->end(refunded, std::string("<xml/>"));
    journal->delivered(refunded, true);
    pay(*journal, "Pago");  // at the library now

    const metrics::MetricsFacts facts = sources.gather();
    // A key pairs the route with the state. Operations 3, 4 and 5 give one count each, whatever
    // the restarts.
    Counts expected = {{{"Pago", "terminada"}, 1}, {{"Devolucion", "terminada"}, 1}, {{"Pago", "en curso"}, 1}};
    // Only after a restart was the interrupted one this program's own.
    if (restarts > 0) expected[{"Pago", "interrumpida"}] = 1;
    EXPECT_EQ(facts.operations, expected);
    EXPECT_EQ(facts.answersUndelivered, 1u);
    EXPECT_TRUE(facts.operationInProgress);
    EXPECT_TRUE(facts.journalWritable);
    EXPECT_EQ(facts.restarts, restarts);
    EXPECT_EQ(facts.port, "2704");
    EXPECT_EQ(facts.startTimeSeconds, 1798963200);
    EXPECT_FALSE(facts.library);
  }
}

TEST(MetricsSourcesTest, TellsTheJournalNotWritableAndTheLibrary) {
  testjournal::MemoryFiles files;
  auto journal = openJournal(files);
  app::MetricsSources sources(*journal, {}, "1.2.0", "2704", 0);
  // Switched on once the store is open, so it is the operation's start that cannot be written: it
  // gets no id, and nothing is counted or in progress.
  files.failEveryWrite();
  EXPECT_FALSE(journal->start("Pago", {}).id);
  sources.libraryLoaded({"C:\\zelka\\dllZelkaLatente.dll", terminal::FileVersion{1, 0, 0, 3},
                         terminal::LibraryOrigin::programFolder, true});

  const metrics::MetricsFacts facts = sources.gather();
  EXPECT_FALSE(facts.journalWritable);
  EXPECT_FALSE(facts.operationInProgress);
  EXPECT_TRUE(facts.operations.empty());
  ASSERT_TRUE(facts.library);
  EXPECT_EQ(facts.library->version, "1.0.0.3");
  EXPECT_TRUE(facts.library->simulator);
}

// Sets id and estado, which the cases vary; operacion is the same for all.
outcomes::OperationSummary newest(outcomes::OperationId id, std::string estado) {
  outcomes::OperationSummary summary;
  summary.id = id;
  summary.operacion = "Pago";
  summary.estado = std::move(estado);
  return summary;
}

TEST(MetricsSourcesTest, FirstCountedOperation) {
  const supervision::RestartHistory restarted{1, "2026-12-17T09:00:00+01:00", "crash"};
  // Counting starts at 0 for an empty journal and otherwise one past the newest operation, so 7
  // gives 8. It starts at 7 itself only when that operation is "interrumpida" and the program was
  // restarted, because then the operation belongs to this run.
  struct Case {
    std::optional<outcomes::OperationSummary> newestAtOpening;
    supervision::RestartHistory restarts;
    outcomes::OperationId first;
  } cases[] = {
      {std::nullopt, {}, 0},
      {std::nullopt, restarted, 0},
      {newest(7, "terminada"), {}, 8},
      {newest(7, "terminada"), restarted, 8},
      // Left by an earlier run of the program, not by the copy before this one.
      {newest(7, "interrumpida"), {}, 8},
      {newest(7, "interrumpida"), restarted, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(app::firstCountedOperation(c.newestAtOpening, c.restarts), c.first);
}

}  // namespace
