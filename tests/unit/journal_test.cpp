// The operations journal over a store in memory: its lines, ids across restarts, lookups, rollover
// and a store that fails.
#include "operations/journal.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <memory>
#include <string>

#include "captured_log.hpp"

namespace {

using namespace std::chrono_literals;
using operations::RecordedMember;
namespace json = boost::json;

// Two files in memory, shared with the test, which may also make every write fail.
struct Files {
  std::string older;
  std::string current;
  bool failing = false;
  int rollOvers = 0;
};

class MemoryStore final : public operations::JournalStore {
 public:
  explicit MemoryStore(Files& files) : files_(files) {}
  bool appendDurably(std::string_view bytes, std::string& error) override {
    if (files_.failing) {
      error = "disk full";
      return false;
    }
    files_.current += bytes;
    return true;
  }
  std::uint64_t currentSize() override { return files_.current.size(); }
  bool rollOver(std::string&) override {
    files_.older = std::move(files_.current);
    files_.current.clear();
    ++files_.rollOvers;
    return true;
  }
  std::string readOlder() override { return files_.older; }
  std::string readCurrent() override { return files_.current; }

 private:
  Files& files_;
};

platform::LocalTime morning() { return {2026, 12, 17, 9, 30, 5, 60}; }

class JournalTest : public testing::Test {
 protected:
  std::unique_ptr<operations::Journal> reopen(std::uint64_t rollOverBytes = operations::Journal::kRollOverBytes) {
    auto journal = std::make_unique<operations::Journal>(morning, rollOverBytes);
    journal->useStore(std::make_unique<MemoryStore>(files_));
    return journal;
  }

  operations::OperationId pay(operations::Journal& journal, std::string_view numero) {
    const std::array<RecordedMember, 2> members = {{{"importe", "12.50"}, {"numero", numero}}};
    return journal.start("Pago", members);
  }

  json::object lookup(operations::Journal& journal, std::optional<std::string_view> numero = std::nullopt) {
    std::optional<std::string> found = journal.lookup(numero);
    return found ? json::parse(*found).as_object() : json::object();
  }

  Files files_;
};

TEST_F(JournalTest, LinesOfAnOperationFromStartToDelivery) {
  auto journal = reopen();
  const std::array<RecordedMember, 5> members = {
      {{"comercio", "999"}, {"terminal", "1"}, {"firma", "S3CR3T"}, {"puerto", "COM3"}, {"version", "1"}}};
  const auto id = journal->start("Init", members);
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

TEST_F(JournalTest, AFailingStoreIsLoggedAndHoldsNothingUp) {
  std::vector<std::string> records;
  logging::logger().setSink(std::make_unique<testlog::RecordsSink>(records));
  auto journal = reopen();
  files_.failing = true;
  const auto id = pay(*journal, "F-1");
  journal->end(id, std::string("<r/>"));
  logging::logger().setSink(std::make_unique<logging::StderrSink>());
  EXPECT_EQ(id, 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(" operaciones.jsonl: cannot write: disk full\n\n"), std::string::npos) << records[0];
  EXPECT_FALSE(journal->inProgress());
}

TEST(IsoLocalTimeTest, OffsetsEitherSideOfUtc) {
  EXPECT_EQ(operations::isoLocalTime({2026, 1, 2, 3, 4, 5, 0}), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(operations::isoLocalTime({2026, 1, 2, 3, 4, 5, -210}), "2026-01-02T03:04:05-03:30");
  EXPECT_EQ(operations::isoLocalTime({2026, 1, 2, 3, 4, 5, 345}), "2026-01-02T03:04:05+05:45");
}

}  // namespace
