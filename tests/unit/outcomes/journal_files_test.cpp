// A serving copy's journal files, by its port.
#include "outcomes/journal_files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each serving copy owns its journal: another port's copy has files of its own, the default port's
// keep their names, and no port's text names a file outside the folder.
TEST(JournalFilesTest, JournalFilesOfAPort) {
  const struct {
    std::string port;
    std::string current;
    std::string older;
  } cases[] = {
      {"2704", "operaciones.jsonl", "operaciones.1.jsonl"},
      {"02704", "operaciones.jsonl", "operaciones.1.jsonl"},
      {"8080", "operaciones-8080.jsonl", "operaciones-8080.1.jsonl"},
      {"008080", "operaciones-8080.jsonl", "operaciones-8080.1.jsonl"},
      {"0", "operaciones-0.jsonl", "operaciones-0.1.jsonl"},
      {"65536", "operaciones-65536.jsonl", "operaciones-65536.1.jsonl"},
      {"../x", "operaciones-___x.jsonl", "operaciones-___x.1.jsonl"},
      {"", "operaciones-.jsonl", "operaciones-.1.jsonl"},
  };
  for (const auto& c : cases) {
    const outcomes::JournalFileNames names = outcomes::journalFileNames(c.port, "2704");
    EXPECT_EQ(names.current, c.current) << c.port;
    EXPECT_EQ(names.older, c.older) << c.port;
    EXPECT_TRUE(outcomes::isJournalFileName(names.current)) << c.port;
    EXPECT_TRUE(outcomes::isJournalFileName(names.older)) << c.port;
  }
}

// The support bundle takes every copy's journal files from the home folder, and nothing else there.
TEST(JournalFilesTest, OnlyJournalFilesAreKnownAsThem) {
  const struct {
    std::string name;
    bool journal;
  } cases[] = {
      {"Operaciones-8080.1.JSONL", true},
      {"operaciones.secreto", false},
      {"log.txt", false},
      {"operaciones.jsonl.tmp", false},
      {"operaciones.2.jsonl", false},
      {"operaciones.1.1.jsonl", false},
      {"operaciones-80.2.jsonl", false},
      {"operaciones8080.jsonl", false},
      {"xoperaciones.jsonl", false},
      {"operaciones", false},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomes::isJournalFileName(c.name), c.journal) << c.name;
}

// The original names follow whichever port is the default.
TEST(JournalFilesTest, TheDefaultPortKeepsTheOriginalNames) {
  EXPECT_EQ(outcomes::journalFileNames("8080", "8080").current, "operaciones.jsonl");
  EXPECT_EQ(outcomes::journalFileNames("2704", "8080").current, "operaciones-2704.jsonl");
}

}  // namespace
