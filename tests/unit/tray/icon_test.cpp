// The embedded tray icon: one opaque 256x256 32-bit image in the exact ICO layout.
#include "tray/icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>


namespace {

std::uint32_t field(std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | tray::Data[offset + i];
  return value;
}

TEST(IconDataTest, DirectoryAndBitmapHeaderHaveTheFixedLayout) {
  ASSERT_EQ(sizeof tray::Data, 270398u);
  struct Field {
    std::size_t offset, size;
    std::uint32_t value;
  };
  const Field fields[] = {
      {0, 2, 0},        {2, 2, 1},          {4, 2, 1},   {6, 1, 0},  {7, 1, 0},  {8, 1, 0},  {9, 1, 0},
      {10, 2, 1},       {12, 2, 32},        {14, 4, 270376}, {18, 4, 22},
      {22, 4, 40},      {26, 4, 256},       {30, 4, 512}, {34, 2, 1}, {36, 2, 32}, {38, 4, 0}, {42, 4, 0},
      {46, 4, 0},       {50, 4, 0},         {54, 4, 0},  {58, 4, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(field(f.offset, f.size), f.value) << "at offset " << f.offset;
}

TEST(IconDataTest, EveryPixelIsOpaqueAndTheMaskIsEmpty) {
  std::size_t translucent = 0;
  for (std::size_t pixel = 0; pixel < 256 * 256; ++pixel)
    if (tray::Data[62 + pixel * 4 + 3] != 255) ++translucent;
  EXPECT_EQ(translucent, 0u);
  std::size_t maskBitsSet = 0;
  for (std::size_t i = 262206; i < tray::kIconBytes; ++i)
    if (tray::Data[i] != 0) ++maskBitsSet;
  EXPECT_EQ(maskBitsSet, 0u);
}

TEST(IconDataTest, ThePictureIsNotOneFlatColour) {
  std::vector<std::uint32_t> colours;
  for (std::size_t pixel = 0; pixel < 256 * 256 && colours.size() < 5; pixel += 97) {
    std::uint32_t colour = field(62 + pixel * 4, 3);
    if (std::find(colours.begin(), colours.end(), colour) == colours.end()) colours.push_back(colour);
  }
  EXPECT_GE(colours.size(), 5u);
}

}  // namespace
