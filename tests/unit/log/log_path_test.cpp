// Where the log file goes, from the environment and the Windows path rules.
#include "log/log_path.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

logging::EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) {
    auto found = variables.find(std::string(name));
    return found == variables.end() ? std::string() : found->second;
  };
}

TEST(LogPathTest, HomeLookupOrder) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* logPath;
  } cases[] = {
      {{{"HOME", "C:\\Users\\pos"}, {"USERPROFILE", "D:\\other"}}, "C:\\Users\\pos\\log.txt"},
      {{{"HOME", ""}, {"USERPROFILE", "D:\\profile"}}, "D:\\profile\\log.txt"},
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\pos"}}, "C:\\Users\\pos\\log.txt"},
      {{{"HOMEDRIVE", "C:"}}, "log.txt"},
      {{{"HOMEPATH", "\\Users\\pos"}}, "log.txt"},
      {{}, "log.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::logPath(environment(c.variables)), c.logPath);
  EXPECT_FALSE(logging::homeDirectory(environment({{"HOMEDRIVE", "C:"}})));
  EXPECT_EQ(logging::kNoHomeError, "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
}

TEST(LogPathTest, JoinAndCleanByWindowsRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\pos", "C:\\Users\\pos\\log.txt"},
      {"C:/Users/pos/", "C:\\Users\\pos\\log.txt"},
      {"C:\\Users\\pos\\\\", "C:\\Users\\pos\\log.txt"},
      {"C:", "C:log.txt"},
      {"C:\\", "C:\\log.txt"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c\\log.txt"},
      {"C:\\..\\..\\x", "C:\\x\\log.txt"},
      {"\\\\server\\share", "\\\\server\\share\\log.txt"},
      {"//server/share/dir/../x", "\\\\server\\share\\x\\log.txt"},
      {"relative\\dir", "relative\\dir\\log.txt"},
      {"..\\up", "..\\up\\log.txt"},
      {"a\\..\\..", "..\\log.txt"},
      {"/", "\\log.txt"},
  };
  for (const auto& [home, path] : cases) {
    SCOPED_TRACE(home);
    EXPECT_EQ(logging::logPath(environment({{"HOME", home}})), path);
  }
}

}  // namespace
