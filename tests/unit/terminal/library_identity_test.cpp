// Which payment library was loaded: its version text, where the search found it, and its log record.
#include "terminal/library_identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using terminal::LibraryOrigin;

TEST(LibraryVersion, FourPartsFromTheResourceWordsOrNoVersion) {
  struct Case {
    std::uint32_t mostSignificant, leastSignificant;
    const char* text;
  };
  const Case cases[] = {
      {0x00010002, 0x00030004, "1.2.3.4"},
      {0x00010002, 0x00000000, "1.2.0.0"},
      {0xFFFF0000, 0x0000FFFF, "65535.0.0.65535"},
      {0, 0, "0.0.0.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal::versionText(terminal::fileVersionFromWords(c.mostSignificant, c.leastSignificant)), c.text);
  EXPECT_EQ(terminal::versionText(std::nullopt), "no version");
}

TEST(LibraryOrigin, FolderOfThePathAgainstTheSearchedFolders) {
  const terminal::SearchFolders searched{"C:\\Program Files\\Zelka", "C:\\windows\\system32", "C:\\windows"};
  struct Case {
    const char* path;
    LibraryOrigin origin;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Zelka\\dllZelkaLatente.dll", LibraryOrigin::programFolder},
      {"c:\\PROGRAM FILES\\zelka\\dllZelkaLatente.dll", LibraryOrigin::programFolder},
      {"C:/Program Files/Zelka/dllZelkaLatente.dll", LibraryOrigin::programFolder},
      {"C:\\windows\\system32\\dllZelkaLatente.dll", LibraryOrigin::systemFolder},
      {"C:\\Windows\\dllZelkaLatente.dll", LibraryOrigin::windowsFolder},
      {"C:\\Program Files\\Zelka\\old\\dllZelkaLatente.dll", LibraryOrigin::pathVariable},
      {"C:\\Program Files\\Zelka2\\dllZelkaLatente.dll", LibraryOrigin::pathVariable},
      {"D:\\tools\\dllZelkaLatente.dll", LibraryOrigin::pathVariable},
      {"", LibraryOrigin::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal::originOf(c.path, searched), c.origin) << c.path;
  // A folder searched with a trailing separator is the same folder.
  EXPECT_EQ(terminal::originOf("D:\\tools\\x.dll", {"D:\\tools\\", "", ""}), LibraryOrigin::programFolder);
  // No program folder known: nothing matches it.
  EXPECT_EQ(terminal::originOf("\\x.dll", {"", "", ""}), LibraryOrigin::pathVariable);
}

TEST(LibraryLoadRecord, NamesPathVersionForeignPlaceAndTheSimulator) {
  const auto version = terminal::fileVersionFromWords(0x00010002, 0);
  struct Case {
    terminal::LoadedLibrary library;
    const char* record;
  };
  const Case cases[] = {
      {{"C:\\p\\dllZelkaLatente.dll", version, LibraryOrigin::programFolder, false},
       "dllZelkaLatente.dll loaded from C:\\p\\dllZelkaLatente.dll, version 1.2.0.0"},
      {{"C:\\w\\system32\\dllZelkaLatente.dll", std::nullopt, LibraryOrigin::systemFolder, false},
       "dllZelkaLatente.dll loaded from C:\\w\\system32\\dllZelkaLatente.dll, no version"},
      {{"C:\\w\\dllZelkaLatente.dll", version, LibraryOrigin::windowsFolder, false},
       "dllZelkaLatente.dll loaded from C:\\w\\dllZelkaLatente.dll, version 1.2.0.0, found in the Windows folder, not "
       "in the program's folder or the system folder"},
      {{"D:\\t\\dllZelkaLatente.dll", std::nullopt, LibraryOrigin::pathVariable, true},
       "dllZelkaLatente.dll loaded from D:\\t\\dllZelkaLatente.dll, no version, found through PATH, not in the "
       "program's folder or the system folder, the terminal simulator, not the maker's library"},
      {{"", std::nullopt, LibraryOrigin::unknown, false}, "dllZelkaLatente.dll loaded from an unknown path, no version"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal::loadRecord("dllZelkaLatente.dll", c.library), c.record);
}

// A library record of its own per test over a fake file, the global log captured, and the load
// listener collecting what it is told.
}  // namespace
