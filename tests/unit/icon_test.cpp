// The embedded tray icon: one opaque 256x256 32-bit image in the exact ICO layout, and how its
// image is found in the file.
#include "tray/icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tray/ico_file.hpp"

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

TEST(IcoFileTest, FirstImageIsTheBitmapAfterTheDirectory) {
  std::span<const unsigned char> image = tray::firstIcoImage(tray::Data);
  EXPECT_EQ(image.data(), tray::Data + 22);
  EXPECT_EQ(image.size(), 270376u);
}

TEST(IcoFileTest, MalformedDirectoriesGiveNoImage) {
  std::vector<unsigned char> good(tray::Data, tray::Data + tray::kIconBytes);
  struct Change {
    const char* what;
    std::size_t offset;
    unsigned char value;
  };
  const Change changes[] = {
      {"reserved field set", 0, 1},    {"cursor, not icon", 2, 2},   {"no images", 4, 0},
      {"image size zero", 14, 0},      {"image runs past the end", 16, 0x05},
      {"image offset past the end", 21, 0x10},
  };
  for (const Change& change : changes) {
    std::vector<unsigned char> bad = good;
    bad[change.offset] = change.value;
    if (change.offset == 14) bad[15] = bad[16] = bad[17] = 0;
    EXPECT_TRUE(tray::firstIcoImage(bad).empty()) << change.what;
  }
  EXPECT_TRUE(tray::firstIcoImage(std::span(good).first(21)).empty()) << "shorter than one directory entry";
  EXPECT_TRUE(tray::firstIcoImage(std::span(good).first(good.size() - 1)).empty()) << "file cut short";
}

}  // namespace
