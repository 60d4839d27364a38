// The volume at the start of a Windows path: a drive or a share, with either separator.
#include "text/windows_path.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(WindowsPath, VolumeLength) {
  struct Case {
    std::string_view path;
    std::size_t volume;
  };
  const Case cases[] = {
      {"C:\\Users\\caja", 2}, {"c:", 2},          {"C:relative", 2},           {"1:\\x", 0},
      {"\\\\server\\share\\x", 14}, {"//server/share", 14}, {"\\\\server", 0}, {"\\\\server\\\\x", 0},
      {"\\\\\\x\\y", 0},      {"\\Users", 0},     {"relative\\path", 0},       {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(text::windowsVolumeLength(c.path), c.volume) << c.path;
}

}  // namespace
