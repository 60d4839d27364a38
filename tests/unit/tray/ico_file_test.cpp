// How the image of an ICO file is found, on the embedded icon and on broken copies of it.
#include "tray/ico_file.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "tray/icon.hpp"

namespace {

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
