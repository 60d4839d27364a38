// What a failed load or lookup tells the log and the cashier, and which failures get a notification.
#include "terminal/library_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = terminal::LibraryFailure::Kind;

const std::vector<std::string> kSearched = {"C:\\Program Files (x86)\\ZELKA proxy", "C:\\windows\\system32",
                                            "C:\\windows", "C:\\tools"};

terminal::LibraryFailure failure(Kind kind, std::string path = "", std::string exportName = "") {
  std::vector<std::string> searched = kind == Kind::exportMissing ? std::vector<std::string>{} : kSearched;
  return {kind, "dllZelkaLatente.dll", std::move(path), std::move(searched), std::move(exportName), "Module not found."};
}

TEST(LibraryFailure, TheRecordNamesTheFileAndTheFoldersAndTheNoticeTellsTheCashier) {
  const struct {
    const char* what;
    terminal::LibraryFailure failure;
    std::string record;
    std::string notice;
  } cases[] = {
      {"not found", failure(Kind::notFound),
       "dllZelkaLatente.dll is in none of the folders searched: C:\\Program Files (x86)\\ZELKA proxy; "
       "C:\\windows\\system32; C:\\windows; C:\\tools",
       "No se encuentra dllZelkaLatente.dll en C:\\Program Files (x86)\\ZELKA proxy"},
      {"found, not loadable", failure(Kind::notLoadable, "C:\\windows\\dllZelkaLatente.dll"),
       "dllZelkaLatente.dll found at C:\\windows\\dllZelkaLatente.dll cannot be loaded: Module not found. (folders "
       "searched: C:\\Program Files (x86)\\ZELKA proxy; C:\\windows\\system32; C:\\windows; C:\\tools)",
       "No se puede cargar dllZelkaLatente.dll de C:\\windows: Module not found."},
      {"export missing", failure(Kind::exportMissing, "C:\\zelka\\dllZelkaLatente.dll", "fnDllOperPinPad"),
       "fnDllOperPinPad is missing from C:\\zelka\\dllZelkaLatente.dll: Module not found.",
       "Falta la función fnDllOperPinPad en dllZelkaLatente.dll"},
      {"export missing from a file the system cannot name", failure(Kind::exportMissing, "", "fnDllOperPinPad"),
       "fnDllOperPinPad is missing from dllZelkaLatente.dll: Module not found.",
       "Falta la función fnDllOperPinPad en dllZelkaLatente.dll"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal::failureRecord(c.failure), c.record) << c.what;
    EXPECT_EQ(terminal::failureNotice(c.failure), c.notice) << c.what;
  }
}

TEST(LibraryFailure, EachKindIsNotifiedOnceUntilALoadSucceeds) {
  terminal::FailureNotices notices;
  const auto notFound = failure(Kind::notFound);
  const auto notLoadable = failure(Kind::notLoadable, "C:\\windows\\dllZelkaLatente.dll");
  const auto noPayment = failure(Kind::exportMissing, "C:\\zelka\\dllZelkaLatente.dll", "fnDllOperPinPad");
  const auto noStart = failure(Kind::exportMissing, "C:\\zelka\\dllZelkaLatente.dll", "fnDllIniZelkaLatente");
  EXPECT_TRUE(notices.firstOfItsKind(notFound));
  EXPECT_FALSE(notices.firstOfItsKind(notFound));
  EXPECT_TRUE(notices.firstOfItsKind(notLoadable));
  EXPECT_FALSE(notices.firstOfItsKind(notFound));
  notices.libraryLoaded();
  EXPECT_TRUE(notices.firstOfItsKind(noPayment));
  EXPECT_FALSE(notices.firstOfItsKind(noPayment));
  EXPECT_TRUE(notices.firstOfItsKind(noStart));
  EXPECT_TRUE(notices.firstOfItsKind(notFound));
  notices.libraryLoaded();
  EXPECT_TRUE(notices.firstOfItsKind(noPayment));
}

}  // namespace
