// The zip writer's archives as another reader sees them: Python's zipfile lists each entry with its
// name, time, flags and method, and checks its bytes against its CRC as it reads them.
#include "support/zip_archive.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;

constexpr const char* kReader = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    assert archive.testzip() is None
    print(json.dumps([{"name": i.filename, "time": list(i.date_time), "flags": i.flag_bits,
                       "method": i.compress_type, "bytes": archive.read(i).hex()} for i in archive.infolist()]))
)";

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What Python's zipfile reads from the archive; fails the test when it cannot read it.
json::array readByPython(const std::string& archive) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
      ("zip-archive-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.zip", std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
  std::ofstream(folder / "read.py") << kReader;
  const std::string command = "python3 '" + (folder / "read.py").string() + "' '" + (folder / "a.zip").string() + "'";
  std::string output;
  if (FILE* reader = ::popen(command.c_str(), "r")) {
    std::array<char, 65536> chunk;
    while (std::size_t count = std::fread(chunk.data(), 1, chunk.size(), reader)) output.append(chunk.data(), count);
    EXPECT_EQ(::pclose(reader), 0) << output;
  }
  std::filesystem::remove_all(folder);
  boost::system::error_code malformed;
  json::value read = json::parse(output, malformed);
  EXPECT_FALSE(malformed) << output;
  return read.is_array() ? read.as_array() : json::array();
}

std::string randomBytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string everyByte() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

std::string manyLines() {
  std::string text;
  for (int line = 0; text.size() < 5 * 1024 * 1024; ++line) text += "2027/01/04 15:30:12 line " + std::to_string(line) + "\n";
  return text;
}

platform::LocalTime at(int year, int month, int day, int hour, int minute, int second) {
  return {year, month, day, hour, minute, second};
}

TEST(ZipArchiveTest, EveryEntryReadsBackWithItsNameBytesAndTime) {
  const std::vector<support::ZipEntry> entries = {
      {"log.txt", "first line\nsecond line\n"},
      {"empty.txt", ""},
      {"every-byte.bin", everyByte()},
      {"random.bin", randomBytes(300000)},
      {"several-MiB.txt", manyLines()},
      {"año/señal ñ.txt", "UTF-8 name"},
  };
  const failure::Result<std::string> archive = support::zipArchive(entries, at(2027, 1, 4, 15, 30, 13));
  ASSERT_TRUE(archive) << archive.failure().text;
  const json::array read = readByPython(*archive);
  ASSERT_EQ(read.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json::object& entry = read[i].as_object();
    EXPECT_EQ(entry.at("name").as_string(), entries[i].name);
    EXPECT_EQ(entry.at("bytes").as_string(), hex(entries[i].bytes)) << entries[i].name;
    // Even seconds only; UTF-8 names flagged; deflated.
    EXPECT_EQ(json::serialize(entry.at("time")), "[2027,1,4,15,30,12]");
    EXPECT_EQ(entry.at("flags").as_int64() & 0x0800, 0x0800);
    EXPECT_EQ(entry.at("method").as_int64(), 8);
  }
  // Text shrinks: the whole archive is far smaller than the lines alone.
  EXPECT_LT(archive->size(), entries[4].bytes.size() / 4);
}

// The MS-DOS fields hold 1980 to 2107: a clock outside them gives the nearest date they hold.
TEST(ZipArchiveTest, TimesOutsideTheFieldsYearsAreTheNearestTheyHold) {
  const struct {
    platform::LocalTime when;
    std::string read;
  } cases[] = {
      {at(1979, 12, 31, 23, 59, 59), "[1980,1,1,0,0,0]"},
      {at(2108, 1, 1, 0, 0, 0), "[2107,12,31,23,59,58]"},
      {at(1980, 1, 1, 0, 0, 1), "[1980,1,1,0,0,0]"},
  };
  for (const auto& c : cases) {
    const support::ZipEntry entry{"a.txt", "a"};
    const failure::Result<std::string> archive = support::zipArchive({&entry, 1}, c.when);
    ASSERT_TRUE(archive);
    const json::array read = readByPython(*archive);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(json::serialize(read[0].as_object().at("time")), c.read) << c.read;
  }
}

TEST(ZipArchiveTest, AnArchiveWithoutEntriesIsAnEmptyArchive) {
  const failure::Result<std::string> archive = support::zipArchive({}, at(2027, 1, 4, 0, 0, 0));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->size(), 22u);
  EXPECT_TRUE(readByPython(*archive).empty());
}

// Without zip64 the directory counts at most 65,535 entries.
TEST(ZipArchiveTest, MoreEntriesThanTheDirectoryCountsAreRefused) {
  const std::vector<support::ZipEntry> entries(65536, support::ZipEntry{"a", ""});
  const failure::Result<std::string> archive = support::zipArchive(entries, at(2027, 1, 4, 0, 0, 0));
  ASSERT_FALSE(archive);
  EXPECT_NE(archive.failure().text.find("too large for a zip archive"), std::string::npos) << archive.failure().text;
}

}  // namespace
