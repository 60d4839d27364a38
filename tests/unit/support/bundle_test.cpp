// What the support bundle holds and what it is named.
#include "support/bundle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> namesOf(const std::vector<support::ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const support::ZipEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// A log's end taken from its middle starts at its next whole line; a whole log stays whole.
TEST(BundleTest, TheLogsTailStartsAtAWholeLine) {
  const struct {
    std::string tail;
    std::uint64_t logSize;
    std::string kept;
  } cases[] = {
      {"a\nb\n", 4, "a\nb\n"},
      {"t of a record\n2027/01/04 15:30:12 next\n", 1000, "2027/01/04 15:30:12 next\n"},
      {"\nwhole\n", 50, "whole\n"},
      {"no line break at all", 50, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(support::logTail(c.tail, c.logSize), c.kept) << c.tail;
}

TEST(BundleTest, TheEntriesAreTheFilesThenTheTextsAndWhatCouldNotBeRead) {
  support::BundleContents contents{
      {"log.txt", std::string("log")},
      {{"operaciones.1.jsonl", std::string("older")},
       {"operaciones.jsonl", failure::Failure{32, "locked by another process"}},
       {"operaciones-8080.jsonl", std::string("other copy")}},
      "{}",
      "versions",
      "options",
  };
  const std::vector<support::ZipEntry> entries = support::bundleEntries(std::move(contents));
  EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"log.txt", "operaciones.1.jsonl", "operaciones-8080.jsonl",
                                                        "estado.json", "versiones.txt", "opciones.txt",
                                                        "no-incluido.txt"}));
  EXPECT_EQ(entries[2].bytes, "other copy");
  EXPECT_EQ(entries[3].bytes, "{}");
  EXPECT_EQ(entries.back().bytes, "operaciones.jsonl: locked by another process\n");
}

TEST(BundleTest, EverythingReadLeavesNoListOfWhatIsMissing) {
  support::BundleContents contents{{"log.txt", std::string()}, {}, "{}", "v", "o"};
  EXPECT_EQ(namesOf(support::bundleEntries(std::move(contents))),
            (std::vector<std::string>{"log.txt", "estado.json", "versiones.txt", "opciones.txt"}));
}

TEST(BundleTest, TheNameHoldsTheDateAndTimeAndANumberWhenTaken) {
  const platform::LocalTime when{2027, 1, 4, 15, 30, 2};
  EXPECT_EQ(support::bundleFileName(when, 1), "ZELKA proxy soporte 2027-01-04 15-30-02.zip");
  EXPECT_EQ(support::bundleFileName(when, 2), "ZELKA proxy soporte 2027-01-04 15-30-02 (2).zip");
}

}  // namespace
