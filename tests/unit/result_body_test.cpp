#include "api/result_body.hpp"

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

class ResultTable : public testing::TestWithParam<ResultCase> {};

TEST_P(ResultTable, Converts) {
  const ResultCase& c = GetParam();
  EXPECT_EQ(api::resultBody(c.units.data(), c.units.size()), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, ResultTable,
    testing::Values(
        ResultCase{"no_units", {}, ""}, ResultCase{"first_unit_zero", {0, 0x41}, ""},
        ResultCase{"stops_at_first_zero", {0x3C, 0x41, 0, 0x42, 0}, bytes({0x3C, 0, 0x41, 0})},
        ResultCase{"wide_characters",
                   {0x00E9, 0x20AC, 0xFFFF, 0},
                   bytes({0xE9, 0x00, 0xAC, 0x20, 0xFF, 0xFF})},
        ResultCase{"byte_order_mark_kept", {0xFEFF, 0x41}, bytes({0xFF, 0xFE, 0x41, 0x00})},
        ResultCase{"lone_high_between_characters",
                   {0x41, 0xD800, 0x42},
                   bytes({0x41, 0}) + unpaired + bytes({0x42, 0})},
        ResultCase{"valid_pair",
                   {0x41, 0xD83D, 0xDE00, 0x42},
                   bytes({0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x42, 0})},
        ResultCase{"highest_pair", {0xDBFF, 0xDFFF}, bytes({0xFF, 0xDB, 0xFF, 0xDF})},
        ResultCase{
            "lone_low", {0x41, 0xDC00, 0x42}, bytes({0x41, 0}) + unpaired + bytes({0x42, 0})},
        ResultCase{"low_before_high", {0xDFFF, 0xDBFF}, unpaired + unpaired},
        ResultCase{"two_highs_then_low",
                   {0xD800, 0xD83D, 0xDE00},
                   unpaired + bytes({0x3D, 0xD8, 0x00, 0xDE})},
        ResultCase{"high_at_end_of_buffer", {0x41, 0xD800}, bytes({0x41, 0}) + unpaired},
        ResultCase{"high_before_zero", {0xDBFF, 0, 0xDC00}, unpaired},
        ResultCase{"neighbours_of_surrogates", {0xD7FF, 0xE000}, bytes({0xFF, 0xD7, 0x00, 0xE0})}),
    [](const testing::TestParamInfo<ResultCase>& caseInfo) {
      return std::string(caseInfo.param.label);
    });

TEST(ResultBody, PairCutByTheEndOfTheBufferIsUnpaired) {
  const std::vector<std::uint16_t> units = {0x41, 0xD83D, 0xDE00};
  EXPECT_EQ(api::resultBody(units.data(), 2), bytes({0x41, 0}) + unpaired);
}

class FullBuffer : public testing::Test {
 protected:
  FullBuffer() : units(api::resultBufferUnits) {
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<std::uint16_t>(0x20 + i % 0xD000);
  }
  std::vector<std::uint16_t> units;
};

TEST_F(FullBuffer, WithoutZeroGivesEveryByte) {
  const std::string body = api::resultBody(units.data(), units.size());
  EXPECT_EQ(body.size(), 1048576u);
  EXPECT_EQ(body, littleEndian(units));
}

TEST_F(FullBuffer, ZeroPartWayEndsTheBody) {
  units[1000] = 0;
  EXPECT_EQ(api::resultBody(units.data(), units.size()),
            littleEndian({units.begin(), units.begin() + 1000}));
}

TEST_F(FullBuffer, SurrogateInTheLastUnit) {
  units.back() = 0xD800;
  const std::string body = api::resultBody(units.data(), units.size());
  EXPECT_EQ(body, littleEndian({units.begin(), units.end() - 1}) + unpaired);
}

}  // namespace
