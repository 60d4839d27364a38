// Which payment library was loaded: its version text, where the search found it, its log record,
// the listener told at the load, and what app makes of it (the answers' mark).
#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include <string>
#include <vector>

#include "app/wiring.hpp"
#include "exchange/header_names.hpp"
#include "captured_log.hpp"
#include "fake_library.hpp"
#include "terminal/library.hpp"
#include "terminal/library_identity.hpp"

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
class LoadAnnouncement : public testing::Test {
 protected:
  void SetUp() override {
    fileName_ = std::string("identity-") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".dll";
    library_.fileName = fileName_.c_str();
    logging::logger().setSink(std::make_unique<testlog::RecordsSink>(records_));
    terminal::setLibraryLoadListener([this](const terminal::LoadedLibrary& loaded) { told_.push_back(loaded); });
    std::lock_guard hold(fake::lock());
    fake::searchFolders() = {"C:\\program", "C:\\windows\\system32", "C:\\windows"};
  }
  void TearDown() override {
    terminal::setLibraryLoadListener(nullptr);
    logging::logger().setSink(std::make_unique<logging::StderrSink>());
  }

  void describe(std::string path, std::optional<terminal::FileVersion> version, bool simulator) {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.path = std::move(path);
    target.version = version;
    target.simulator = simulator;
  }

  std::string fileName_;
  terminal::LibraryRecord library_{"", false, {}, {}};
  terminal::ProcedureRecord payment_{"fnDllOperPinPad", {}, library_, {}};
  terminal::ProcedureRecord cancel_{"fnDllCancelaOperPinPad", {}, library_, {}};
  std::vector<std::string> records_;
  std::vector<terminal::LoadedLibrary> told_;
};

TEST_F(LoadAnnouncement, OneRecordAndOneNoticeAtTheFirstLoadOnly) {
  describe("D:\\tools\\lib.dll", terminal::fileVersionFromWords(0x00020000, 0x00000001), false);
  terminal::findExport(payment_);
  terminal::findExport(cancel_);
  terminal::findExport(payment_);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_NE(records_[0].find(" loaded from D:\\tools\\lib.dll, version 2.0.0.1, found through PATH, "), std::string::npos)
      << records_[0];
  EXPECT_EQ(records_[0].find("simulator"), std::string::npos) << records_[0];
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].path, "D:\\tools\\lib.dll");
  EXPECT_EQ(told_[0].origin, LibraryOrigin::pathVariable);
  EXPECT_FALSE(told_[0].simulator);
}

TEST_F(LoadAnnouncement, TheSimulatorIsKnownByItsOwnExport) {
  describe("C:\\program\\lib.dll", std::nullopt, true);
  terminal::findExport(payment_);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_TRUE(told_[0].simulator);
  EXPECT_EQ(told_[0].origin, LibraryOrigin::programFolder);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_NE(records_[0].find("lib.dll, no version, the terminal simulator, not the maker's library"), std::string::npos)
      << records_[0];
}

TEST_F(LoadAnnouncement, AFailedLoadIsNeitherLoggedNorTold) {
  {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.present = false;
  }
  EXPECT_THROW(terminal::findExport(payment_), terminal::LibraryError);
  EXPECT_TRUE(records_.empty());
  EXPECT_TRUE(told_.empty());
}

bool marksSimulator(const http::StandingHeaders& headers) {
  boost::beast::http::fields head;
  headers.applyTo(head);
  auto found = head.find(exchange::kSimulatorHeader);
  return found != head.end() && found->value() == "1";
}

TEST(SimulatorMark, AnswersAreMarkedOnceTheSimulatorHasLoadedAndNotBefore) {
  http::StandingHeaders headers;
  EXPECT_FALSE(marksSimulator(headers));
  app::markAnswersFor({"C:\\p\\dllZelkaLatente.dll", std::nullopt, LibraryOrigin::programFolder, false}, headers);
  EXPECT_FALSE(marksSimulator(headers));
  app::markAnswersFor({"C:\\p\\dllZelkaLatente.dll", std::nullopt, LibraryOrigin::programFolder, true}, headers);
  EXPECT_TRUE(marksSimulator(headers));
}

}  // namespace
