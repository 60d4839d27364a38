// The payment library's first load: one log record and one notice to the listener, naming the
// library, where it was found and whether it is our simulator.
#include "terminal/library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.hpp"
#include "fake_library.hpp"
#include "terminal/library_identity.hpp"

namespace {

using terminal::LibraryOrigin;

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

}  // namespace
