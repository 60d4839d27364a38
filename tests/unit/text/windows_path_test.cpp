// The volume at the start of a Windows path (a drive or a share) and its last component, with either
// separator.
#include "text/windows_path.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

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

// A port holder's program in the tooltip, a module in a crash report's trace.
TEST(WindowsPath, LastComponent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\herramientas\\holdport.exe", "holdport.exe"}, {"C:/a/b.dll", "b.dll"},
      {"C:\\a/b\\c.exe", "c.exe"},                        {"\\\\server\\share\\x.exe", "x.exe"},
      {"holdport.exe", "holdport.exe"},                    {"C:\\a\\", ""},
      {"\\", ""},                                          {"", ""},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(text::lastPathComponent(path), last) << path;
}

}  // namespace
