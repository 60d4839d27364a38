// The payment library's first load and lookup: loaded once, each export looked up once, failures
// until the library is in place; one log record and one notice to the listener at the first load,
// naming the library, where it was found and whether it is our simulator.
#include "terminal/library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "captured_log.hpp"
#include "fake_library.hpp"
#include "terminal/library_identity.hpp"

namespace {

using terminal::LibraryOrigin;

// A library record and one procedure record of their own per test, over a fake file name.
class FirstUse : public testing::Test {
 protected:
  void SetUp() override {
    fileName_ = std::string("first-use-") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".dll";
    library_.fileName = fileName_.c_str();
  }

  fake::Library& library() { return fake::library(fileName_); }
  void change(const std::function<void(fake::Library&)>& edit) {
    fake::Library& target = library();
    std::lock_guard hold(fake::lock());
    edit(target);
  }
  std::string failureOf(terminal::ProcedureRecord& procedure) {
    try {
      terminal::findExport(procedure);
    } catch (const terminal::LibraryError& error) {
      return error.what();
    }
    return "no failure";
  }

  std::string fileName_;
  terminal::LibraryRecord library_{"", false, {}, {}};
  terminal::ProcedureRecord payment_{"fnDllOperPinPad", {}, library_, {}};
  terminal::ProcedureRecord cancel_{"fnDllCancelaOperPinPad", {}, library_, {}};
};

TEST_F(FirstUse, AbsentLibraryFailsEveryCallUntilItIsPutInPlace) {
  change([](fake::Library& l) { l.present = false; });
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(failureOf(payment_), fake::errorText(126));
    EXPECT_EQ(failureOf(cancel_), fake::errorText(126));
  }
  EXPECT_EQ(library_.module.load(), nullptr);
  EXPECT_EQ(payment_.address.load(), nullptr);
  EXPECT_EQ(library().loads, 6);

  change([](fake::Library& l) { l.present = true; });
  EXPECT_NE(terminal::findExport(payment_), nullptr);
  EXPECT_NE(terminal::findExport(cancel_), nullptr);
  EXPECT_EQ(library().loads, 7);
}

TEST_F(FirstUse, LoadFailingWithoutACodeIsAnInvalidArgument) {
  change([](fake::Library& l) {
    l.present = false;
    l.loadError = 0;
  });
  EXPECT_EQ(failureOf(payment_), "invalid argument");
}

TEST_F(FirstUse, MissingExportFailsOnlyItsOwnLookup) {
  change([](fake::Library& l) { l.missingExports.insert("fnDllOperPinPad"); });
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(failureOf(payment_), "Failed to find fnDllOperPinPad procedure in " + fileName_ + ": " + fake::errorText(127));
  EXPECT_NE(library_.module.load(), nullptr);
  EXPECT_EQ(payment_.address.load(), nullptr);
  EXPECT_NE(terminal::findExport(cancel_), nullptr);
  EXPECT_EQ(library().loads, 1);
  EXPECT_EQ(library().lookups["fnDllOperPinPad"], 2);
}

TEST_F(FirstUse, FoundOnceThenReadWithoutLookingAgain) {
  void* first = terminal::findExport(payment_);
  for (int call = 0; call < 5; ++call) EXPECT_EQ(terminal::findExport(payment_), first);
  EXPECT_EQ(library().loads, 1);
  EXPECT_EQ(library().lookups["fnDllOperPinPad"], 1);
}

TEST_F(FirstUse, SimultaneousFirstCallsLoadOnceAndLookUpOnce) {
  change([](fake::Library& l) { l.loadTime = std::chrono::milliseconds(100); });
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::future<void*>> calls;
  for (int thread = 0; thread < 4; ++thread)
    calls.push_back(std::async(std::launch::async, [&, started] {
      started.wait();
      return terminal::findExport(payment_);
    }));
  go.set_value();
  std::set<void*> addresses;
  for (auto& call : calls) addresses.insert(call.get());
  EXPECT_EQ(addresses.size(), 1u);
  EXPECT_EQ(library().loads, 1);
  EXPECT_EQ(library().lookups["fnDllOperPinPad"], 1);
}

class LoadAnnouncement : public testing::Test {
 protected:
  void SetUp() override {
    fileName_ = std::string("identity-") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".dll";
    library_.fileName = fileName_.c_str();
    logging::logger().setSink(std::make_unique<testlog::RecordsSink>(records_));
    terminal::setLibraryLoadListener([this](const terminal::LoadedLibrary& loaded) { told_.push_back(loaded); });
    terminal::setLibraryFailureListener([this](const terminal::LibraryFailure& failure, bool firstOfItsKind) {
      failures_.push_back({failure, firstOfItsKind});
    });
    std::lock_guard hold(fake::lock());
    fake::searchFolders() = {"C:\\program", "C:\\windows\\system32", "C:\\windows"};
  }
  void TearDown() override {
    terminal::setLibraryLoadListener(nullptr);
    terminal::setLibraryFailureListener(nullptr);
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
  struct ToldFailure {
    terminal::LibraryFailure failure;
    bool firstOfItsKind;
  };
  std::vector<ToldFailure> failures_;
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

// Every failed call logs where the library was looked for; the listener hears each, the first of its
// kind marked, and a failed load is no load.
TEST_F(LoadAnnouncement, AFailedLoadLogsTheFileAndTheFoldersSearchedAndIsToldAsAFailure) {
  {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.present = false;
  }
  for (terminal::ProcedureRecord* procedure : {&payment_, &cancel_, &payment_})
    EXPECT_THROW(terminal::findExport(*procedure), terminal::LibraryError);
  ASSERT_EQ(records_.size(), 3u);
  for (const std::string& record : records_)
    EXPECT_NE(record.find(fileName_ + " is in none of the folders searched: C:\\program; C:\\windows\\system32; "
                                      "C:\\windows\n"),
              std::string::npos)
        << record;
  ASSERT_EQ(failures_.size(), 3u);
  EXPECT_EQ(failures_[0].failure.kind, terminal::LibraryFailure::Kind::notFound);
  EXPECT_EQ(failures_[0].failure.error, fake::errorText(126));
  EXPECT_EQ(terminal::failureNotice(failures_[0].failure), "No se encuentra " + fileName_ + " en C:\\program");
  EXPECT_EQ((std::vector<bool>{failures_[0].firstOfItsKind, failures_[1].firstOfItsKind, failures_[2].firstOfItsKind}),
            (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(told_.empty());
}

// What a support report says of the library before its first load, and after it (the load record,
// without loading or logging again).
TEST_F(LoadAnnouncement, TheReportNamesTheFileALoadWouldTakeAndThenTheLoadedOne) {
  {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.present = false;
  }
  EXPECT_EQ(terminal::libraryReport(library_),
            fileName_ + " not loaded yet, and found neither beside the program nor in the system folders or PATH");
  describe("C:\\program\\lib.dll", terminal::fileVersionFromWords(0x00010002, 0x00030004), false);
  {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.present = true;
  }
  EXPECT_EQ(terminal::libraryReport(library_),
            fileName_ + " not loaded yet; a load now would take C:\\program\\lib.dll, version 1.2.3.4");
  EXPECT_EQ(fake::library(fileName_).loads, 0);
  terminal::findExport(payment_);
  EXPECT_EQ(terminal::libraryReport(library_), fileName_ + " loaded from C:\\program\\lib.dll, version 1.2.3.4");
  EXPECT_EQ(fake::library(fileName_).loads, 1);
  EXPECT_EQ(records_.size(), 1u);
}

TEST_F(LoadAnnouncement, AFileFoundThatDoesNotLoadIsNamed) {
  {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.present = false;
    target.loadError = 193;
    target.foundAt = "C:\\windows\\lib.dll";
  }
  EXPECT_THROW(terminal::findExport(payment_), terminal::LibraryError);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].failure.kind, terminal::LibraryFailure::Kind::notLoadable);
  EXPECT_EQ(failures_[0].failure.path, "C:\\windows\\lib.dll");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_NE(records_[0].find(" found at C:\\windows\\lib.dll cannot be loaded: " + fake::errorText(193)),
            std::string::npos)
      << records_[0];
}

// A missing export is logged with the loaded file, and told as the first of its kind once.
TEST_F(LoadAnnouncement, AMissingExportIsLoggedWithTheLoadedFileAndNotifiedOnce) {
  describe("C:\\program\\lib.dll", std::nullopt, false);
  {
    fake::Library& target = fake::library(fileName_);
    std::lock_guard hold(fake::lock());
    target.missingExports = {"fnDllOperPinPad"};
  }
  for (int call = 0; call < 2; ++call) EXPECT_THROW(terminal::findExport(payment_), terminal::LibraryError);
  EXPECT_NE(terminal::findExport(cancel_), nullptr);
  ASSERT_EQ(records_.size(), 3u);  // the load, then both failures
  EXPECT_NE(records_[1].find("fnDllOperPinPad is missing from C:\\program\\lib.dll: " + fake::errorText(127)),
            std::string::npos)
      << records_[1];
  ASSERT_EQ(failures_.size(), 2u);
  EXPECT_EQ(failures_[0].failure.kind, terminal::LibraryFailure::Kind::exportMissing);
  EXPECT_EQ(failures_[0].failure.exportName, "fnDllOperPinPad");
  EXPECT_TRUE(failures_[0].firstOfItsKind);
  EXPECT_FALSE(failures_[1].firstOfItsKind);
}

}  // namespace
