#include "operations/result_body.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

std::string littleEndian(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::uint16_t unit : units) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

const std::string unpaired = bytes({0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF});

struct ResultCase {
  const char* label;
  std::vector<std::uint16_t> units;
  std::string body;
};

TEST(ResultBody, Cases) {
  const std::vector<ResultCase> cases = {
      {"no units", {}, ""},
      {"first unit zero", {0, 0x41}, ""},
      {"stops at first zero", {0x3C, 0x41, 0, 0x42, 0}, bytes({0x3C, 0, 0x41, 0})},
      {"wide characters", {0x00E9, 0x20AC, 0xFFFF, 0}, bytes({0xE9, 0x00, 0xAC, 0x20, 0xFF, 0xFF})},
      {"byte order mark kept", {0xFEFF, 0x41}, bytes({0xFF, 0xFE, 0x41, 0x00})},
      {"lone high between characters",
       {0x41, 0xD800, 0x42},
       bytes({0x41, 0}) + unpaired + bytes({0x42, 0})},
      {"valid pair",
       {0x41, 0xD83D, 0xDE00, 0x42},
       bytes({0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x42, 0})},
      {"highest pair", {0xDBFF, 0xDFFF}, bytes({0xFF, 0xDB, 0xFF, 0xDF})},
      {"lone low", {0x41, 0xDC00, 0x42}, bytes({0x41, 0}) + unpaired + bytes({0x42, 0})},
      {"low before high", {0xDFFF, 0xDBFF}, unpaired + unpaired},
      {"two highs then low", {0xD800, 0xD83D, 0xDE00}, unpaired + bytes({0x3D, 0xD8, 0x00, 0xDE})},
      {"high at end of buffer", {0x41, 0xD800}, bytes({0x41, 0}) + unpaired},
      {"high before zero", {0xDBFF, 0, 0xDC00}, unpaired},
      {"neighbours of surrogates", {0xD7FF, 0xE000}, bytes({0xFF, 0xD7, 0x00, 0xE0})}};
  for (const ResultCase& c : cases)
    EXPECT_EQ(operations::resultBody(c.units.data(), c.units.size()), c.body) << c.label;
}

TEST(ResultBody, PairCutByTheEndOfTheBufferIsUnpaired) {
  const std::vector<std::uint16_t> units = {0x41, 0xD83D, 0xDE00};
  EXPECT_EQ(operations::resultBody(units.data(), 2), bytes({0x41, 0}) + unpaired);
}

// The journal keeps a result as its text; an answer sent again is made from that text and must be
// the first answer's bytes, also for characters outside the BMP and for what stood in for an
// unpaired surrogate.
TEST(ResultBodyOfText, IsTheFirstBodyByteForByte) {
  const std::vector<std::uint16_t> units = {'<', 'x', '>', 0xF1, 0xD83D, 0xDE00, 0xD800, 'z', '<', '/', 'x', '>'};
  const std::string firstBody = operations::resultBody(units.data(), units.size());
  EXPECT_EQ(operations::resultBodyOfText(operations::resultText(firstBody)), firstBody);
}

class FullBuffer : public testing::Test {
 protected:
  FullBuffer() : units(operations::resultBufferUnits) {
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<std::uint16_t>(0x20 + i % 0xD000);
  }
  std::vector<std::uint16_t> units;
};

TEST_F(FullBuffer, WithoutZeroGivesEveryByte) {
  const std::string body = operations::resultBody(units.data(), units.size());
  EXPECT_EQ(body.size(), 1048576u);
  EXPECT_EQ(body, littleEndian(units));
}

TEST_F(FullBuffer, ZeroPartWayEndsTheBody) {
  units[1000] = 0;
  EXPECT_EQ(operations::resultBody(units.data(), units.size()),
            littleEndian({units.begin(), units.begin() + 1000}));
}

TEST_F(FullBuffer, SurrogateInTheLastUnit) {
  units.back() = 0xD800;
  const std::string body = operations::resultBody(units.data(), units.size());
  EXPECT_EQ(body, littleEndian({units.begin(), units.end() - 1}) + unpaired);
}

}  // namespace
