// The operations journal over a store in memory: its lines, ids across restarts, lookups, rollover,
// a store that fails or cannot be read, a torn last line, the index lookups answer from.
#include "outcomes/journal.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "captured_log.hpp"
#include "memory_journal_store.hpp"

namespace {

using namespace std::chrono_literals;
using outcomes::RecordedMember;
namespace json = boost::json;

using testjournal::MemoryFiles;
using testjournal::MemoryStore;

platform::LocalTime morning() { return {2026, 12, 17, 9, 30, 5, 60}; }

// Milliseconds since 1970 on 2025-12-17.
constexpr outcomes::OperationId kClockMilliseconds = 1'765'960'000'000;

class JournalTest : public testing::Test {
 protected:
  std::unique_ptr<outcomes::Journal> reopen(std::uint64_t rollOverBytes = outcomes::Journal::kRollOverBytes) {
    auto journal = std::make_unique<outcomes::Journal>(morning, rollOverBytes, [this] { return utcNow_; });
    journal->useStore(std::make_unique<MemoryStore>(files_));
    return journal;
  }

  outcomes::OperationId pay(outcomes::Journal& journal, std::string_view numero) {
    const std::array<RecordedMember, 2> members = {{{"importe", "12.50"}, {"numero", numero}}};
    const outcomes::JournalStart started = journal.start("Pago", members);
    EXPECT_TRUE(started.id) << started.error;
    return started.id.value_or(0);
  }

  json::object lookup(outcomes::Journal& journal, std::optional<std::string_view> numero = std::nullopt) {
    std::optional<std::string> found = journal.lookup(numero);
    return found ? json::parse(*found).as_object() : json::object();
  }

  MemoryFiles files_;
  // Where ids go on from when a file cannot be read at opening.
  outcomes::OperationId utcNow_ = kClockMilliseconds;
};

// Keeps the log's records for the time of a test.
class CapturedRecords {
 public:
  CapturedRecords() { logging::logger().setSink(std::make_unique<testlog::RecordsSink>(records)); }
  ~CapturedRecords() { logging::logger().setSink(std::make_unique<logging::StderrSink>()); }
  int count(std::string_view text) const {
    return static_cast<int>(std::count_if(records.begin(), records.end(),
                                          [text](const std::string& r) { return r.find(text) != std::string::npos; }));
  }
  std::vector<std::string> records;
};

TEST_F(JournalTest, LinesOfAnOperationFromStartToDelivery) {
  auto journal = reopen();
  const std::array<RecordedMember, 5> members = {
      {{"comercio", "999"}, {"terminal", "1"}, {"firma", "S3CR3T"}, {"puerto", "COM3"}, {"version", "1"}}};
  const auto id = *journal->start("Init", members).id;
  journal->end(id, std::int32_t{-1});
  journal->delivered(id, true);
  const auto payment = pay(*journal, "F-1");
  journal->end(payment, std::string("<xml>é</xml>"));
  journal->delivered(payment, false);
  EXPECT_EQ(files_.current,
            "{\"id\":1,\"operacion\":\"Init\",\"inicio\":\"2026-12-17T09:30:05+01:00\",\"comercio\":\"999\","
            "\"terminal\":\"1\",\"puerto\":\"COM3\",\"version\":\"1\"}\n"
            "{\"id\":1,\"fin\":\"2026-12-17T09:30:05+01:00\",\"retorno\":-1}\n"
            "{\"id\":1,\"entregada\":true}\n"
            "{\"id\":2,\"operacion\":\"Pago\",\"inicio\":\"2026-12-17T09:30:05+01:00\",\"importe\":\"12.50\","
            "\"numero\":\"F-1\"}\n"
            "{\"id\":2,\"fin\":\"2026-12-17T09:30:05+01:00\",\"resultado\":\"<xml>é</xml>\"}\n"
            "{\"id\":2,\"entregada\":false}\n");
  EXPECT_EQ(files_.current.find("S3CR3T"), std::string::npos);
}

// The metrics file's writer hears of each start, end and delivery and of the journal failing, the
// journal's lock then free (the listener reads the journal).
TEST_F(JournalTest, TellsEachChangeWithoutItsLockHeld) {
  auto journal = reopen();
  std::vector<std::string> told;
  journal->setChangeListener([&] { told.push_back(journal->running() ? "running" : "idle"); });
  const outcomes::OperationId id = pay(*journal, "F-1");
  journal->end(id, std::string("<xml/>"));
  journal->delivered(id, true);
  journal->fail(pay(*journal, "F-2"), "no library");
  files_.failEveryWrite();
  EXPECT_FALSE(journal->start("Pago", {}).id);
  EXPECT_EQ(told, (std::vector<std::string>{"running", "idle", "idle", "running", "idle", "idle"}));
  EXPECT_TRUE(journal->failingNow());
}

TEST_F(JournalTest, LookupAnswersTheLatestOrTheLatestWithThatNumero) {
  auto journal = reopen();
  const auto first = pay(*journal, "F-1");
  journal->end(first, std::string("<one/>"));
  journal->delivered(first, true);
  const auto second = pay(*journal, "F-2");
  journal->end(second, std::string("<two/>"));
  const auto third = pay(*journal, "F-1");

  const json::object latest = lookup(*journal);
  EXPECT_EQ(latest.at("id"), third);
  EXPECT_EQ(latest.at("estado"), "en curso");
  EXPECT_FALSE(latest.contains("fin") || latest.contains("resultado") || latest.contains("entregada"));

  const json::object two = lookup(*journal, "F-2");
  EXPECT_EQ(json::serialize(two),
            "{\"id\":2,\"operacion\":\"Pago\",\"estado\":\"terminada\",\"inicio\":\"2026-12-17T09:30:05+01:00\","
            "\"fin\":\"2026-12-17T09:30:05+01:00\",\"importe\":\"12.50\",\"numero\":\"F-2\",\"resultado\":\"<two/>\","
            "\"entregada\":false}");
  EXPECT_EQ(lookup(*journal, "F-1").at("id"), third);
  EXPECT_TRUE(lookup(*journal, "F-3").empty());
  EXPECT_EQ(journal->inProgress(), std::make_pair(third, std::string("Pago")));
}

TEST_F(JournalTest, AfterARestartIdsGoOnAndAnOperationWithoutEndIsInterrupted) {
  auto before = reopen();
  const auto done = pay(*before, "F-1");
  before->end(done, std::string("<ok/>"));
  pay(*before, "F-2");
  before.reset();

  auto after = reopen();
  EXPECT_FALSE(after->inProgress());
  EXPECT_EQ(lookup(*after, "F-2").at("estado"), "interrumpida");
  EXPECT_EQ(lookup(*after, "F-1").at("estado"), "terminada");
  EXPECT_EQ(pay(*after, "F-3"), 3);
}

TEST_F(JournalTest, AFailedLibraryCallEndsWithItsError) {
  auto journal = reopen();
  journal->fail(pay(*journal, "F-1"), "Module not found.");
  const json::object failed = lookup(*journal);
  EXPECT_EQ(failed.at("estado"), "terminada");
  EXPECT_EQ(failed.at("error"), "Module not found.");
  EXPECT_EQ(failed.at("entregada"), false);
  EXPECT_FALSE(journal->inProgress());
}

TEST_F(JournalTest, RollsOverIntoOneOlderFileAndLooksUpAcrossBoth) {
  auto journal = reopen(400);
  for (int i = 1; i <= 9; ++i) {
    const auto id = pay(*journal, "F-" + std::to_string(i));
    journal->end(id, std::string("<r/>"));
  }
  EXPECT_GE(files_.rollOvers, 2);
  EXPECT_LE(files_.current.size(), 400u);
  EXPECT_EQ(lookup(*journal).at("id"), 9);
  EXPECT_EQ(lookup(*journal, "F-8").at("estado"), "terminada");
  EXPECT_TRUE(lookup(*journal, "F-1").empty()) << "older than the one older file";
  EXPECT_EQ(pay(*reopen(400), "F-10"), 10);
}

// A start line that cannot be written is tried again for up to a second in all, then given up with
// its reason: an operation whose start is not on the disk would be "never started" after a restart.
TEST_F(JournalTest, AStartLineIsTriedForUpToASecondThenGivenUp) {
  struct Case {
    const char* what;
    int failingWrites;
    std::size_t partialBytes;  // what each failed try leaves behind
    bool started;
    std::size_t pauses;
  };
  const Case cases[] = {
      {"written at once", 0, 0, true, 0},
      {"held for a moment", 1, 0, true, 1},
      {"written at the last try", 6, 0, true, 6},
      {"tries that left part of the line", 2, 17, true, 2},
      {"never written", 7, 0, false, 6},
      {"never written, parts left", 7, 30, false, 6},
  };
  for (const Case& c : cases) {
    files_ = MemoryFiles();
    CapturedRecords log;
    auto journal = reopen();
    files_.failingWrites = c.failingWrites;
    files_.partialBytes = c.partialBytes;
    const std::array<RecordedMember, 1> members = {{{"numero", "F-1"}}};
    const outcomes::JournalStart started = journal->start("Pago", members);
    EXPECT_EQ(started.id.has_value(), c.started) << c.what;
    EXPECT_EQ(files_.pauses.size(), c.pauses) << c.what;
    const auto waited = std::accumulate(files_.pauses.begin(), files_.pauses.end(), 0ms);
    if (c.started) {
      EXPECT_LE(waited, 1000ms) << c.what;
      EXPECT_TRUE(started.error.empty()) << c.what;
      EXPECT_EQ(lookup(*journal, "F-1").at("estado"), "en curso") << c.what;
      EXPECT_EQ(lookup(*reopen(), "F-1").at("estado"), "interrumpida") << c.what << ": on the disk";
    } else {
      EXPECT_EQ(waited, 1000ms) << c.what;
      EXPECT_EQ(started.error, "disk full") << c.what;
      EXPECT_EQ(log.count(" operaciones.jsonl: Pago not started, its start line cannot be written: disk full\n"), 1)
          << c.what;
      EXPECT_FALSE(journal->inProgress()) << c.what;
      EXPECT_TRUE(lookup(*journal).empty()) << c.what;
      EXPECT_TRUE(lookup(*reopen()).empty()) << c.what << ": not on the disk either";
    }
  }
}

// The operation happened and its answer goes out: an end line that cannot be written within a second
// is kept in memory, answered from there, and written before any later line, or by the background
// try. Only a restart before then finds the operation interrumpida, and the log says which and why.
TEST_F(JournalTest, AnEndLineThatCannotBeWrittenIsKeptInMemoryUntilItIsOnTheDisk) {
  enum class Then { nothing, backgroundTry, deliveryLine, nextStart, neverWritable };
  struct Case {
    const char* what;
    int failingWrites;
    Then then;
    std::size_t pauses;
    bool kept;
  };
  const Case cases[] = {
      {"held for a moment", 3, Then::nothing, 3, false},
      {"written by the background try", 7, Then::backgroundTry, 6, true},
      {"written before the delivery line", 7, Then::deliveryLine, 6, true},
      {"written before the next payment's start line", 7, Then::nextStart, 6, true},
      {"never written before the restart", std::numeric_limits<int>::max(), Then::neverWritable, 6, true},
  };
  for (const Case& c : cases) {
    files_ = MemoryFiles();
    CapturedRecords log;
    auto journal = reopen();
    const auto id = pay(*journal, "F-1");
    files_.failingWrites = c.failingWrites;
    journal->end(id, std::string("<aprobada/>"));
    EXPECT_EQ(files_.pauses.size(), c.pauses) << c.what;
    EXPECT_EQ(journal->unwrittenEnds().size(), c.kept ? 1u : 0u) << c.what;
    EXPECT_EQ(lookup(*journal, "F-1").at("estado"), "terminada") << c.what << ": from memory";
    EXPECT_EQ(lookup(*journal, "F-1").at("resultado"), "<aprobada/>") << c.what;
    EXPECT_EQ(log.count("the end of operation 1 (Pago) cannot be written yet"), c.kept ? 1 : 0) << c.what;
    if (c.then != Then::neverWritable) files_.failingWrites = 0;
    if (c.then == Then::backgroundTry) {
      EXPECT_TRUE(journal->writeKeptEnds()) << c.what;
    }
    if (c.then == Then::deliveryLine) journal->delivered(id, true);
    if (c.then == Then::nextStart) pay(*journal, "F-2");
    if (c.then == Then::neverWritable) {
      EXPECT_FALSE(journal->writeKeptEnds()) << c.what;
      journal->delivered(id, true);
      ASSERT_EQ(journal->unwrittenEnds().size(), 1u) << c.what;
      EXPECT_EQ(journal->unwrittenEnds()[0].operacion, "Pago") << c.what;
      EXPECT_EQ(lookup(*reopen(), "F-1").at("estado"), "interrumpida") << c.what;
      continue;
    }
    EXPECT_TRUE(journal->unwrittenEnds().empty()) << c.what;
    EXPECT_EQ(log.count("the end of operation 1 written"), c.kept ? 1 : 0) << c.what;
    const json::object afterRestart = lookup(*reopen(), "F-1");
    EXPECT_EQ(afterRestart.at("estado"), "terminada") << c.what << ": on the disk";
    EXPECT_EQ(afterRestart.at("resultado"), "<aprobada/>") << c.what;
    if (c.then == Then::deliveryLine) {
      EXPECT_EQ(afterRestart.at("entregada"), true) << c.what;
    }
  }
}

// A kept end line lasts over rollovers (here: failed writes that left part of their bytes) with its
// start line, as a running operation does.
TEST_F(JournalTest, AKeptEndLineOutlastsRollOvers) {
  auto journal = reopen(600);
  const auto id = pay(*journal, "F-1");
  files_.failEveryWrite();
  files_.partialBytes = 100;
  journal->end(id, std::string("<aprobada/>"));
  for (int n = 0; n < 10; ++n) journal->delivered(id, false);
  EXPECT_GE(files_.rollOvers, 2);
  files_.failingWrites = 0;
  EXPECT_TRUE(journal->writeKeptEnds());
  const json::object afterRestart = lookup(*reopen(600), "F-1");
  ASSERT_FALSE(afterRestart.empty());
  EXPECT_EQ(afterRestart.at("estado"), "terminada");
  EXPECT_EQ(afterRestart.at("resultado"), "<aprobada/>");
}

TEST_F(JournalTest, TheWriteStateIsToldAndLoggedOnlyWhenItChanges) {
  CapturedRecords log;
  auto journal = reopen();
  std::vector<std::optional<std::string>> told;
  journal->setWriteStateListener([&told](const outcomes::JournalWriteState& state) { told.push_back(state.failure); });
  EXPECT_TRUE(told.empty()) << "writes work: nothing to tell";

  files_.failEveryWrite();
  EXPECT_FALSE(journal->start("Pago", {}).id);
  journal->delivered(1, true);
  files_.failingWrites = 0;
  const auto id = pay(*journal, "F-2");
  journal->end(id, std::string("<r/>"));
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"disk full", std::nullopt}));
  EXPECT_EQ(log.count(" operaciones.jsonl cannot be written: disk full\n"), 1);
  EXPECT_EQ(log.count(" operaciones.jsonl written again\n"), 1);
  EXPECT_EQ(log.count(" operaciones.jsonl: cannot write the delivery of operation 1: disk full\n"), 1);

  // A listener that comes while writes fail hears it at once.
  const auto third = pay(*journal, "F-3");
  files_.failEveryWrite();
  journal->end(third, std::string("<r/>"));
  std::vector<std::pair<std::optional<std::string>, std::size_t>> late;
  journal->setWriteStateListener(
      [&late](const outcomes::JournalWriteState& state) { late.emplace_back(state.failure, state.endsWaiting); });
  EXPECT_EQ(late, (std::vector<std::pair<std::optional<std::string>, std::size_t>>{{"disk full", 1}}));
  EXPECT_EQ(log.count(" operaciones.jsonl: the end of operation 3 (Pago) cannot be written yet, kept in memory and "
                      "written as soon as the file can be (a restart before that finds it interrumpida): disk full\n"),
            1);
}

// The technician's overview: the newest operations from memory, newest first, with only their amount
// and invoice number; the one at the library now; the last line that could not be written.
TEST_F(JournalTest, RecentOperationsAreTheNewestFirstWithTheirAmountAndNumeroOnly) {
  auto journal = reopen();
  for (int n = 1; n <= 24; ++n) {
    const auto id = pay(*journal, "F-" + std::to_string(n));
    journal->end(id, std::string("<resultado secreto/>"));
    journal->delivered(id, n % 2 == 0);
  }
  const std::array<RecordedMember, 3> members = {{{"importe", "7.00"}, {"numero", "F-25"}, {"firma", "S3CR3T"}}};
  const auto held = *journal->start("Devolucion", members).id;

  const std::vector<outcomes::OperationSummary> recent = journal->recent(20);
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().id, held);
  EXPECT_EQ(recent.front().estado, "en curso");
  EXPECT_EQ(recent.front().numero, "F-25");
  EXPECT_EQ(recent.front().fin, "");
  EXPECT_FALSE(recent.front().entregada);
  EXPECT_EQ(recent.back().id, 6);
  for (std::size_t at = 1; at < recent.size(); ++at) {
    const outcomes::OperationSummary& summary = recent[at];
    EXPECT_EQ(summary.id, held - static_cast<outcomes::OperationId>(at));
    EXPECT_EQ(summary.operacion, "Pago");
    EXPECT_EQ(summary.estado, "terminada");
    EXPECT_EQ(summary.importe, "12.50");
    EXPECT_EQ(summary.numero, "F-" + std::to_string(summary.id));
    EXPECT_EQ(summary.inicio, "2026-12-17T09:30:05+01:00");
    EXPECT_EQ(summary.fin, "2026-12-17T09:30:05+01:00");
    EXPECT_EQ(summary.entregada, summary.id % 2 == 0);
  }
  const std::optional<outcomes::OperationSummary> running = journal->running();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->id, held);
  EXPECT_EQ(running->operacion, "Devolucion");
  EXPECT_EQ(running->importe, "7.00");

  journal->end(held, std::string("<r/>"));
  EXPECT_FALSE(journal->running());
  EXPECT_EQ(reopen()->recent(3).front().estado, "terminada");
  EXPECT_EQ(reopen()->recent(100).size(), 25u);
}

TEST_F(JournalTest, TheLastLineThatCouldNotBeWrittenIsKeptWithItsTime) {
  auto journal = reopen();
  EXPECT_FALSE(journal->lastWriteFailure());
  files_.failEveryWrite();
  EXPECT_FALSE(journal->start("Pago", {}).id);
  EXPECT_TRUE(journal->failingNow());
  files_.failingWrites = 0;
  pay(*journal, "F-1");
  EXPECT_FALSE(journal->failingNow());
  const std::optional<outcomes::JournalWriteFailure> failure = journal->lastWriteFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, "disk full");
  EXPECT_EQ(failure->when, "2026-12-17T09:30:05+01:00");
}

// After a power cut the last line may be cut short. The next line must not be glued to it: on
// opening, the cut line gets its line end, and a line that is not a journal line is passed over
// (one record per file), never what follows it.
TEST_F(JournalTest, ALineCutShortByAPowerCutLosesNothingAfterIt) {
  const std::string started =
      "{\"id\":1,\"operacion\":\"Pago\",\"inicio\":\"2026-12-17T09:30:05+01:00\",\"numero\":\"F-1\"}\n";
  const std::string paid = started + "{\"id\":1,\"fin\":\"2026-12-17T09:30:05+01:00\",\"resultado\":\"<ok/>\"}\n";
  struct Case {
    const char* what;
    std::string text;
    const char* estadoOfF1;
    const char* passedOver;  // the record at opening, if any
  };
  const Case cases[] = {
      {"a start line cut short", paid + "{\"id\":2,\"operacion\":\"Pa", "terminada",
       " operaciones.jsonl: 1 line(s) passed over, not journal lines (the first is line 3)\n"},
      {"an end line cut short", started + "{\"id\":1,\"fin\":\"2026-12", "interrumpida",
       " operaciones.jsonl: 1 line(s) passed over, not journal lines (the first is line 2)\n"},
      {"lines glued together by an earlier version, then more",
       started + "{\"id\":1,\"f{\"id\":2,\"operacion\":\"Pago\"}\n{\"id\":2,\"fin\":\"2026-12\n" + paid, "terminada",
       " operaciones.jsonl: 2 line(s) passed over, not journal lines (the first is line 2)\n"},
      {"whole lines", paid, "terminada", nullptr},
  };
  for (const Case& c : cases) {
    files_ = MemoryFiles();
    files_.current = c.text;
    CapturedRecords log;
    auto journal = reopen();
    EXPECT_EQ(files_.current.back(), '\n') << c.what;
    EXPECT_EQ(log.count("passed over"), c.passedOver ? 1 : 0) << c.what;
    if (c.passedOver) {
      EXPECT_EQ(log.count(c.passedOver), 1) << c.what;
    }
    journal->end(pay(*journal, "F-9"), std::string("<r/>"));

    auto afterRestart = reopen();
    const json::object latest = lookup(*afterRestart, "F-9");
    EXPECT_EQ(latest.at("estado"), "terminada") << c.what;
    EXPECT_EQ(latest.at("resultado"), "<r/>") << c.what;
    EXPECT_EQ(lookup(*afterRestart, "F-1").at("estado"), c.estadoOfF1) << c.what;
  }
}

// A journal that exists but cannot be read at opening (held open by another program, no permission)
// still holds operations: ids must not start again from what could be read, or a lookup would mix an
// older operation's end line into a new one.
TEST_F(JournalTest, AFileThatCannotBeReadAtOpeningNeverHasItsIdsUsedAgain) {
  const std::string one =
      "{\"id\":1,\"operacion\":\"Pago\",\"inicio\":\"2026-12-16T09:00:00+01:00\",\"numero\":\"F-1\"}\n"
      "{\"id\":1,\"fin\":\"2026-12-16T09:00:30+01:00\",\"resultado\":\"<one/>\"}\n";
  const std::string two =
      "{\"id\":2,\"operacion\":\"Pago\",\"inicio\":\"2026-12-16T10:00:00+01:00\",\"numero\":\"F-2\"}\n"
      "{\"id\":2,\"fin\":\"2026-12-16T10:00:30+01:00\",\"resultado\":\"<two/>\"}\n";
  struct Case {
    const char* what;
    bool olderUnreadable;
    bool currentUnreadable;
    const char* file;  // named in the record
  };
  const Case cases[] = {
      {"the current file", false, true, " operaciones.jsonl"},
      {"the older file", true, false, " operaciones.1.jsonl"},
      {"both", true, true, " operaciones.jsonl"},
  };
  for (const Case& c : cases) {
    files_ = MemoryFiles();
    files_.older = one;
    files_.current = two;
    if (c.olderUnreadable) files_.olderUnreadable = "Access is denied.";
    if (c.currentUnreadable) files_.currentUnreadable = "Access is denied.";
    CapturedRecords log;
    auto journal = reopen();
    EXPECT_EQ(log.count(std::string(c.file) + " cannot be read, operation ids go on from 1765960000001 so that none is "
                                              "used twice: Access is denied.\n"),
              1)
        << c.what;
    const auto id = pay(*journal, "F-3");
    EXPECT_EQ(id, kClockMilliseconds + 1) << c.what;

    // While it cannot be read, what it may hold is not known; what was started since is.
    const std::string unknown = "{\"estado\":\"desconocido\",\"error\":\"" + std::string(c.file).substr(1) +
                                " cannot be read: Access is denied.\"}";
    EXPECT_EQ(journal->lookup("F-1"), unknown) << c.what;
    EXPECT_EQ(journal->lookup("F-9"), unknown) << c.what;
    EXPECT_EQ(lookup(*journal, "F-3").at("id"), id) << c.what;
    EXPECT_EQ(lookup(*journal).at("id"), id) << c.what;
    const std::optional<outcomes::UnreadJournalFile> unread = journal->unreadFile();
    ASSERT_TRUE(unread) << c.what;
    EXPECT_EQ(unread->file, std::string(c.file).substr(1)) << c.what;
    EXPECT_EQ(unread->error, "Access is denied.") << c.what;
    // The overview has what could be read and what was started since.
    EXPECT_EQ(journal->recent(10).size(), c.olderUnreadable && c.currentUnreadable ? 1u : 2u) << c.what;

    // Readable again: the overview and the lookup see the earlier operations, and the new one as it is.
    files_.olderUnreadable.reset();
    files_.currentUnreadable.reset();
    EXPECT_FALSE(journal->unreadFile()) << c.what;
    EXPECT_EQ(journal->recent(10).size(), 3u) << c.what;
    const json::object running = lookup(*journal, "F-3");
    EXPECT_EQ(running.at("estado"), "en curso") << c.what;
    EXPECT_FALSE(running.contains("resultado")) << c.what;
    EXPECT_EQ(lookup(*journal, "F-1").at("resultado"), "<one/>") << c.what;
    EXPECT_EQ(lookup(*journal, "F-2").at("resultado"), "<two/>") << c.what;
    EXPECT_EQ(log.count(" operaciones.jsonl can be read again: lookups see all of it\n"), 1) << c.what;

    // A restart during it leaves it interrupted, never ended with an older result.
    auto afterRestart = reopen();
    EXPECT_EQ(lookup(*afterRestart, "F-3").at("estado"), "interrumpida") << c.what;
    EXPECT_EQ(lookup(*afterRestart, "F-3").at("id"), kClockMilliseconds + 1) << c.what;
    EXPECT_EQ(pay(*afterRestart, "F-4"), kClockMilliseconds + 2) << c.what;
  }
  // Files that do not exist are a first start: ids begin at 1.
  files_ = MemoryFiles();
  CapturedRecords log;
  EXPECT_EQ(pay(*reopen(), "F-1"), 1);
  EXPECT_EQ(log.count("cannot be read"), 0);
}

// The latest operation is the one whose start line was appended last, whatever the ids say: ids
// taken from a clock set back go below earlier ones. Read from the files, for the lookup with and
// without an invoice number and for the overview.
TEST_F(JournalTest, TheLatestIsTheLastStartedWhateverItsId) {
  const std::string cancelledAtTwoThousand =
      "{\"id\":2000,\"operacion\":\"Pago\",\"inicio\":\"2026-12-17T10:00:00+01:00\",\"numero\":\"F-1\"}\n"
      "{\"id\":2000,\"fin\":\"2026-12-17T10:00:30+01:00\",\"resultado\":\"<cancelada/>\"}\n";
  const std::string approvedAtOneThousand =
      "{\"id\":1000,\"operacion\":\"Pago\",\"inicio\":\"2026-12-17T09:59:00+01:00\",\"numero\":\"F-1\"}\n"
      "{\"id\":1000,\"fin\":\"2026-12-17T09:59:40+01:00\",\"resultado\":\"<aprobada/>\"}\n";
  const std::string runningAtOneThousand =
      "{\"id\":1000,\"operacion\":\"Pago\",\"inicio\":\"2026-12-17T09:59:00+01:00\",\"numero\":\"F-1\"}\n";
  struct Case {
    const char* what;
    std::string older;
    std::string current;
    const char* estado;  // of the latest, id 1000
  };
  const Case cases[] = {
      {"a lower id later in the current file", "", cancelledAtTwoThousand + approvedAtOneThousand, "terminada"},
      {"a lower id in the current file than in the older", cancelledAtTwoThousand, approvedAtOneThousand,
       "terminada"},
      {"a lower id left without its end", cancelledAtTwoThousand, runningAtOneThousand, "interrumpida"},
  };
  for (const Case& c : cases) {
    files_ = MemoryFiles();
    files_.older = c.older;
    files_.current = c.current;
    auto journal = reopen();
    for (const json::object& latest : {lookup(*journal), lookup(*journal, "F-1")}) {
      EXPECT_EQ(latest.at("id"), 1000) << c.what;
      EXPECT_EQ(latest.at("estado"), c.estado) << c.what;
    }
    const std::vector<outcomes::OperationSummary> recent = journal->recent(2);
    ASSERT_EQ(recent.size(), 2u) << c.what;
    EXPECT_EQ(recent.front().id, 1000) << c.what;
    EXPECT_EQ(recent.back().id, 2000) << c.what;
    EXPECT_EQ(pay(*journal, "F-2"), 2001) << c.what << ": ids still never repeat";
    EXPECT_EQ(lookup(*journal).at("id"), 2001) << c.what;
  }
}

// Two starts in a row with the journal unreadable and the computer's clock set back between them:
// the second process's ids come below the first's, and once the files can be read again the lookup
// still tells the payment at the PIN pad now, not the earlier cancelled one.
TEST_F(JournalTest, APaymentStartedAfterTheClockWasSetBackIsTheLatest) {
  files_.current = "{\"id\":1,\"operacion\":\"Init\",\"inicio\":\"2026-12-17T09:00:00+01:00\"}\n";
  files_.currentUnreadable = "Access is denied.";
  auto first = reopen();
  const auto cancelled = pay(*first, "F-1");
  first->end(cancelled, std::string("<cancelada/>"));
  first.reset();

  utcNow_ = kClockMilliseconds - 3'600'000;
  auto second = reopen();
  const auto atThePinPad = pay(*second, "F-1");
  ASSERT_LT(atThePinPad, cancelled);
  files_.currentUnreadable.reset();
  for (const json::object& latest : {lookup(*second), lookup(*second, "F-1")}) {
    EXPECT_EQ(latest.at("id"), atThePinPad);
    EXPECT_EQ(latest.at("estado"), "en curso");
  }
  EXPECT_EQ(second->recent(1).front().id, atThePinPad);
  second->end(atThePinPad, std::string("<aprobada/>"));
  EXPECT_EQ(lookup(*reopen(), "F-1").at("resultado"), "<aprobada/>");
}

// A payment that lasts over rollovers (keyed replays write lines without taking the busy flag) has
// its start line written again into each new file: it is never lost, in memory or after a restart,
// and its start line read twice is still one operation.
TEST_F(JournalTest, AnOperationRunningOverRollOversIsNeverLost) {
  const std::array<RecordedMember, 3> members = {{{"importe", "12.50"}, {"numero", "F-1"}, {"clave", "k-1"}}};
  for (const int rollOvers : {0, 1, 2, 3}) {
    const std::string what = std::to_string(rollOvers) + " rollover(s)";
    files_ = MemoryFiles();
    auto journal = reopen(600);
    const auto delivered = pay(*journal, "F-0");
    journal->end(delivered, std::string("<r/>"));
    const auto id = *journal->start("Pago", members).id;
    const std::string startLine = files_.current.substr(files_.current.rfind("{\"id\":2,"));
    while (files_.rollOvers < rollOvers) journal->delivered(delivered, true);

    const json::object running = lookup(*journal, "F-1");
    ASSERT_TRUE(running.contains("estado")) << what << ": lost while it runs";
    EXPECT_EQ(running.at("estado"), "en curso") << what;
    const json::object interrupted = lookup(*reopen(600), "F-1");
    ASSERT_TRUE(interrupted.contains("estado")) << what << ": lost after a restart";
    EXPECT_EQ(interrupted.at("estado"), "interrumpida") << what;
    EXPECT_EQ(reopen(600)->recent(10).front().id, id) << what;

    journal->end(id, std::string("<aprobada/>"));
    const json::object ended = lookup(*journal, "F-1");
    ASSERT_TRUE(ended.contains("estado")) << what << ": lost";
    EXPECT_EQ(ended.at("resultado"), "<aprobada/>") << what;
    EXPECT_EQ(journal->lookupByClave("k-1"), json::serialize(ended)) << what;
    auto restarted = reopen(600);
    EXPECT_EQ(lookup(*restarted, "F-1"), ended) << what << ": read back as it was";
    const std::vector<outcomes::OperationSummary> recent = restarted->recent(10);
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [id](const auto& s) { return s.id == id; }), 1) << what;
    if (rollOvers > 0) {
      EXPECT_NE(files_.current.find(startLine.substr(0, startLine.size() - 2) + ",\"reescrita\":true}\n"),
                std::string::npos)
          << what << "\n" << files_.current;
    }
  }
}

// The memory store, where a line is written once (by another request) after the current file was
// read and before the journal takes its lock again.
class StoreWrittenWhileRead final : public outcomes::JournalStore {
 public:
  explicit StoreWrittenWhileRead(MemoryFiles& files) : files_(files) {}
  std::function<void()> meanwhile;

  failure::Result<void> appendDurably(std::string_view bytes) override { return files_.appendDurably(bytes); }
  failure::Result<void> append(std::string_view bytes) override { return files_.append(bytes); }
  std::uint64_t currentSize() override { return files_.currentSize(); }
  failure::Result<void> rollOver() override { return files_.rollOver(); }
  outcomes::JournalFileText readOlder() override { return files_.readOlder(); }
  outcomes::JournalFileText readCurrent() override {
    outcomes::JournalFileText read = files_.readCurrent();
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    return read;
  }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { files_.waitBeforeNextTry(pause); }

 private:
  MemoryStore files_;
};

// The files are read without the journal's lock: a line written meanwhile is read again, never lost
// from the index, and its id is never given again.
TEST_F(JournalTest, ALineWrittenWhileTheFilesAreReadIsNotLost) {
  // At opening, the line goes in through the store in use until then.
  auto journal = reopen();
  auto opening = std::make_unique<StoreWrittenWhileRead>(files_);
  outcomes::OperationId meanwhile = 0;
  opening->meanwhile = [&] { meanwhile = pay(*journal, "F-9"); };
  journal->useStore(std::move(opening));
  ASSERT_EQ(meanwhile, 1);
  const json::object atOpening = lookup(*journal, "F-9");
  ASSERT_TRUE(atOpening.contains("estado")) << "lost from the index";
  EXPECT_EQ(atOpening.at("estado"), "interrumpida");
  EXPECT_EQ(pay(*journal, "F-10"), 2) << "its id is not given again";

  // When a file that could not be read at opening can be again, the index is made from both files.
  files_ = MemoryFiles();
  files_.currentUnreadable = "Access is denied.";
  journal = reopen();
  auto unread = std::make_unique<StoreWrittenWhileRead>(files_);
  StoreWrittenWhileRead& store = *unread;
  journal->useStore(std::move(unread));
  files_.currentUnreadable.reset();
  store.meanwhile = [&] { meanwhile = pay(*journal, "F-9"); };
  const json::object readAgain = lookup(*journal, "F-9");
  ASSERT_TRUE(readAgain.contains("estado")) << "lost from the index";
  EXPECT_EQ(readAgain.at("estado"), "en curso");
  EXPECT_EQ(readAgain.at("id"), kClockMilliseconds + 1);
}

// The four ways an operation ends, as its end line records them and as a lookup (now and after a
// restart) tells them.
TEST_F(JournalTest, HowAnOperationEndedIsToldByItsEndLine) {
  using outcomes::Journal;
  struct Case {
    const char* what;
    std::function<void(Journal&, outcomes::OperationId)> end;
    std::string endLine;
    const char* estado;
    const char* member;
    json::value value;
  };
  const Case cases[] = {
      {"a result", [](Journal& j, auto id) { j.end(id, std::string("<ok/>")); },
       "{\"id\":1,\"fin\":\"2026-12-17T09:30:05+01:00\",\"resultado\":\"<ok/>\"}", "terminada", "resultado", "<ok/>"},
      {"the start call's integer", [](Journal& j, auto id) { j.end(id, std::int32_t{-1}); },
       "{\"id\":1,\"fin\":\"2026-12-17T09:30:05+01:00\",\"retorno\":-1}", "terminada", "retorno", -1},
      {"the library was not called", [](Journal& j, auto id) { j.fail(id, "Module not found."); },
       "{\"id\":1,\"fin\":\"2026-12-17T09:30:05+01:00\",\"error\":\"Module not found.\"}", "terminada", "error",
       "Module not found."},
      {"called, outcome unknown", [](Journal& j, auto id) { j.unknown(id, "the call failed: 0xc0000005"); },
       "{\"id\":1,\"fin\":\"2026-12-17T09:30:05+01:00\",\"estado\":\"desconocido\",\"error\":\"the call failed: "
       "0xc0000005\"}",
       "desconocido", "error", "the call failed: 0xc0000005"},
  };
  for (const Case& c : cases) {
    files_ = MemoryFiles();
    auto journal = reopen();
    const auto id = pay(*journal, "F-1");
    c.end(*journal, id);
    journal->delivered(id, true);
    EXPECT_NE(files_.current.find("\n" + c.endLine + "\n"), std::string::npos) << c.what << "\n" << files_.current;
    EXPECT_FALSE(journal->inProgress()) << c.what;
    for (const json::object& found : {lookup(*journal), lookup(*reopen())}) {
      EXPECT_EQ(found.at("estado"), c.estado) << c.what;
      EXPECT_EQ(found.at(c.member), c.value) << c.what;
      EXPECT_EQ(found.at("entregada"), true) << c.what;
      EXPECT_EQ(found.at("fin"), "2026-12-17T09:30:05+01:00") << c.what;
    }
  }
}

// A delivery line is written but not waited for on the disk: a power cut may lose it, never the
// start or end line before it.
TEST_F(JournalTest, OnlyTheDeliveryLineMayBeLostToAPowerCut) {
  auto journal = reopen();
  const auto id = pay(*journal, "F-1");
  journal->end(id, std::string("<ok/>"));
  journal->delivered(id, true);
  EXPECT_EQ(files_.durableWrites, 2);
  EXPECT_EQ(files_.plainWrites, 1);
  EXPECT_EQ(lookup(*journal).at("entregada"), true);

  files_.powerCut();
  const json::object afterRestart = lookup(*reopen());
  EXPECT_EQ(afterRestart.at("estado"), "terminada");
  EXPECT_EQ(afterRestart.at("resultado"), "<ok/>");
  EXPECT_EQ(afterRestart.at("entregada"), false);
}

// Lines this program does not write (another version's, or edited by hand) are answered as they
// were written: values of any type, members named as the answer's own, an end line of another
// shape, a time that is not one.
TEST_F(JournalTest, LinesOfAnotherKindAreAnsweredAsWritten) {
  files_.current =
      R"({"id":1,"operacion":"Pago","inicio":"2026-12-17T09:30:05+01:00","importe":12.5,"numero":"F-1",)"
      R"("estado":"x","entregada":"no","clave":7})"
      "\n"
      R"({"id":1,"fin":"2026-12-17T09:30:41+01:00","resultado":"<ok/>"})"
      "\n"
      R"({"id":1,"entregada":true})"
      "\n"
      R"({"id":2,"operacion":"Pago","inicio":17,"numero":"F-2","resultado":"de la petición"})"
      "\n"
      R"({"id":2,"fin":"2026-12-17T24:00:00+01:00","estado":"anulada","retorno":"7","error":null})"
      "\n"
      R"({"id":3,"numero":"F-3","operacion":["Pago"],"fin":"x","numero":"F-3b"})"
      "\n"
      R"({"id":4,"operacion":"Init","inicio":"2026-12-17T09:30:05-00:00","numero":"F-4"})"
      "\n"
      R"({"id":4,"fin":"2026-12-17T09:30:05+01:00","retorno":2147483648})"
      "\n";
  struct Case {
    const char* numero;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"F-1",
       R"({"id":1,"operacion":"Pago","estado":"x","inicio":"2026-12-17T09:30:05+01:00","fin":"2026-12-17T09:30:41+01:00",)"
       R"("importe":1.25E1,"numero":"F-1","entregada":true,"clave":7,"resultado":"<ok/>"})"},
      {"F-2",
       R"({"id":2,"operacion":"Pago","estado":"anulada","inicio":17,"fin":"2026-12-17T24:00:00+01:00","numero":"F-2",)"
       R"("resultado":"de la petición","retorno":"7","error":null,"entregada":false})"},
      {"F-3", std::nullopt},
      {"F-3b", R"({"id":3,"operacion":["Pago"],"estado":"interrumpida","numero":"F-3b","fin":"x"})"},
      {"F-4",
       R"({"id":4,"operacion":"Init","estado":"terminada","inicio":"2026-12-17T09:30:05-00:00",)"
       R"("fin":"2026-12-17T09:30:05+01:00","numero":"F-4","retorno":2147483648,"entregada":false})"},
  };
  auto journal = reopen();
  for (const Case& c : cases) EXPECT_EQ(journal->lookup(c.numero), c.answer) << c.numero;
}

TEST_F(JournalTest, LookupsAnswerFromMemoryWithoutReadingTheFiles) {
  files_.older = "{\"id\":1,\"operacion\":\"Pago\",\"inicio\":\"2026-12-16T09:00:00+01:00\",\"numero\":\"F-1\"}\n";
  auto journal = reopen();
  const int readsAtOpening = files_.reads;
  for (int i = 2; i <= 5; ++i) {
    const auto id = pay(*journal, "F-" + std::to_string(i));
    EXPECT_EQ(lookup(*journal).at("estado"), "en curso");
    journal->end(id, std::string("<r/>"));
    journal->delivered(id, i % 2 == 0);
    EXPECT_EQ(lookup(*journal, "F-" + std::to_string(i)).at("entregada"), i % 2 == 0);
  }
  EXPECT_EQ(lookup(*journal, "F-1").at("estado"), "interrumpida");
  EXPECT_TRUE(lookup(*journal, "F-6").empty());
  EXPECT_EQ(files_.reads, readsAtOpening);
}

// Whatever happens, a lookup from memory answers what a restart would read from the files (but for
// "en curso", which a restart tells as "interrumpida"), and no id is ever given twice: random
// operations over small files that roll over often, starts that fail, restarts.
TEST_F(JournalTest, TheIndexAlwaysAnswersWhatTheFilesHold) {
  CapturedRecords log;
  std::mt19937 random(2704);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  const std::array<std::string, 5> numeros = {"F-0", "F-1", "F-2", "F-3", "F-4"};
  auto told = [this](outcomes::Journal& journal, std::optional<std::string_view> numero) {
    json::object found = lookup(journal, numero);
    if (found.contains("estado") && found.at("estado") == "en curso") found["estado"] = "interrumpida";
    return found;
  };
  auto live = reopen(700);
  std::vector<outcomes::OperationId> ids;
  for (int step = 0; step < 600; ++step) {
    if (chance(5)) live = reopen(700);
    files_.failingWrites = chance(10) ? static_cast<int>(random() % 8) : 0;
    files_.partialBytes = random() % 25;
    const std::string& numero = numeros[random() % numeros.size()];
    const std::array<RecordedMember, 2> members = {{{"importe", "1.00"}, {"numero", numero}}};
    const outcomes::JournalStart started = live->start("Pago", members);
    files_.failingWrites = 0;
    if (!started.id) continue;
    ASSERT_TRUE(ids.empty() || *started.id > ids.back()) << "step " << step;
    ids.push_back(*started.id);
    if (chance(90)) {
      const int way = static_cast<int>(random() % 3);
      if (way == 0) live->end(*started.id, std::string(random() % 300, 'r'));
      if (way == 1) live->fail(*started.id, "Module not found.");
      if (way == 2) live->unknown(*started.id, "the call failed");
      if (chance(80)) live->delivered(*started.id, chance(50));
    }
    auto restarted = reopen(700);
    ASSERT_EQ(told(*live, std::nullopt), told(*restarted, std::nullopt)) << "step " << step;
    for (const std::string& each : numeros) ASSERT_EQ(told(*live, each), told(*restarted, each)) << "step " << step;
  }
  EXPECT_GT(files_.rollOvers, 50);
}

}  // namespace
