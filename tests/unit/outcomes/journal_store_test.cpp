// The journal's files on this system (posix): they belong to the one copy that appends to them.
#include "outcomes/journal_store.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outcomes/journal.hpp"

namespace {

platform::LocalTime morning() { return {2026, 12, 17, 9, 30, 5, 60}; }

// Two serving copies of one user over the same files, each a journal with a store of its own. The
// first copy reads the files and then does what the case says; the second, which read them at the
// same start, pays once.
struct SharedFilesCase {
  const char* name;
  bool filesExist;       // an earlier run left an operation
  int firstCopyPays;     // payments of the first copy after both read the files
  bool firstCopyEnds;    // it ends (its store goes) before the second pays
  bool secondCopyPays;   // whether the second copy's start line may be written
};

const SharedFilesCase kSharedFilesCases[] = {
    {"first_copy_appends_and_holds_the_file", true, 1, false, false},
    {"first_copy_appended_and_ended", true, 1, true, false},
    {"first_copy_appended_to_files_that_did_not_exist_yet_and_ended", false, 1, true, false},
    {"first_copy_rolled_the_file_over_and_ended", true, 3, true, false},
    {"first_copy_only_read_the_files_and_ended", true, 0, true, true},
    {"first_copy_only_read_the_files_and_still_runs", false, 0, false, true},
};

class SharedJournalFilesTest : public testing::TestWithParam<SharedFilesCase> {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zelka-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    for (const char* name : {"/operaciones.jsonl", "/operaciones.1.jsonl"}) ::unlink((folder_ + name).c_str());
    ::rmdir(folder_.c_str());
  }

  // A copy started now: its journal over the files, rolled over past a few lines (the earlier
  // operation and two payments).
  std::unique_ptr<outcomes::Journal> startCopy() {
    auto journal = std::make_unique<outcomes::Journal>(morning, kRollOverBytes);
    journal->useStore(
        outcomes::fileJournalStore(folder_ + "/operaciones.jsonl", folder_ + "/operaciones.1.jsonl"));
    return journal;
  }

  static outcomes::JournalStart pay(outcomes::Journal& journal, const std::string& numero) {
    const std::array<outcomes::RecordedMember, 1> members = {{{"numero", numero}}};
    const outcomes::JournalStart started = journal.start("Pago", members);
    if (started.id) journal.end(*started.id, std::string("<approved/>"));
    return started;
  }

  static constexpr std::uint64_t kRollOverBytes = 400;
  std::string folder_;
};

TEST_P(SharedJournalFilesTest, OnlyTheCopyThatOwnsTheFilesWritesThemAndNoIdIsGivenTwice) {
  const SharedFilesCase& c = GetParam();
  if (c.filesExist) {
    std::ofstream(folder_ + "/operaciones.jsonl")
        << R"({"id":1,"operacion":"Pago","inicio":"2026-01-01T10:00:00+01:00","numero":"F-0"})" "\n"
        << R"({"id":1,"fin":"2026-01-01T10:00:30+01:00","resultado":"<earlier/>"})" "\n";
  }
  auto first = startCopy();
  auto second = startCopy();
  std::vector<std::pair<std::string, outcomes::OperationId>> paid;
  for (int n = 0; n < c.firstCopyPays; ++n) {
    const std::string numero = "A-" + std::to_string(n);
    const outcomes::JournalStart started = pay(*first, numero);
    ASSERT_TRUE(started.id) << started.error;
    paid.emplace_back(numero, *started.id);
  }
  // Held from its first line on; the second copy never got to hold it.
  EXPECT_EQ(first->holdsCurrentFile(), c.firstCopyPays > 0);
  EXPECT_FALSE(second->holdsCurrentFile());
  if (c.firstCopyEnds) first.reset();

  const outcomes::JournalStart refusedOrPaid = pay(*second, "B-0");
  ASSERT_EQ(refusedOrPaid.id.has_value(), c.secondCopyPays) << refusedOrPaid.error;
  if (refusedOrPaid.id) {
    paid.emplace_back("B-0", *refusedOrPaid.id);
  } else {
    EXPECT_NE(refusedOrPaid.error, "");
  }

  // After a restart every payment is found by its numero, under an id of its own.
  first.reset();
  second.reset();
  auto restarted = startCopy();
  std::set<outcomes::OperationId> ids;
  for (const auto& [numero, id] : paid) {
    const std::optional<std::string> found = restarted->lookup(numero);
    ASSERT_TRUE(found) << numero;
    const boost::json::object operation = boost::json::parse(*found).as_object();
    EXPECT_EQ(operation.at("id").as_int64(), id) << numero;
    EXPECT_EQ(operation.at("resultado").as_string(), "<approved/>") << numero;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), paid.size());
  if (!c.secondCopyPays) {
    EXPECT_FALSE(restarted->lookup("B-0"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedJournalFilesTest, testing::ValuesIn(kSharedFilesCases),
                         [](const testing::TestParamInfo<SharedFilesCase>& param) { return param.param.name; });

}  // namespace
