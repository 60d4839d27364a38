// What the support bundle says of the versions, and what the cashier and the log are told of it.
#include "app/support_report.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SupportReportTest, VersionsNameTheProgramItsFileAndTheLibrary) {
  // Each 32-bit word holds two parts of the version, the higher one in its upper half: 0x00010002
  // gives 1 and 2, and 0 gives 0 and 0, so 1.2.0.0.
  EXPECT_EQ(app::versionsText("1.2.0", "C:\\ZELKA proxy\\proxyzelka.exe", terminal::fileVersionFromWords(0x00010002, 0),
                              "dllZelkaLatente.dll loaded from C:\\ZELKA proxy\\dllZelkaLatente.dll, version 3.1.0.0"),
            "ZELKA proxy version 1.2.0\n"
            "C:\\ZELKA proxy\\proxyzelka.exe, version 1.2.0.0\n"
            "dllZelkaLatente.dll loaded from C:\\ZELKA proxy\\dllZelkaLatente.dll, version 3.1.0.0\n");
  // A program file without version information still gets its line, with words in place of the
  // number.
  EXPECT_NE(app::versionsText("1.2.0", "p.exe", std::nullopt, "r").find("p.exe, no version\n"), std::string::npos);
}

TEST(SupportReportTest, WhereTheBundleWentOrWhyNot) {
  const failure::Result<std::string> written = std::string("C:\\users\\caja\\Desktop\\b.zip");
  // The code 5 shows in neither text; both use only the failure's message.
  const failure::Result<std::string> failed = failure::Failure{5, "the desktop folder: Access denied."};
  // bundleNotice speaks to the cashier in Spanish, bundleRecord to the log in English, from the
  // same result.
  EXPECT_EQ(app::bundleNotice(written), "Informe para soporte guardado en C:\\users\\caja\\Desktop\\b.zip");
  EXPECT_EQ(app::bundleRecord(written), "support bundle written to C:\\users\\caja\\Desktop\\b.zip");
  EXPECT_EQ(app::bundleNotice(failed), "No se ha podido guardar el informe para soporte: the desktop folder: Access denied.");
  EXPECT_EQ(app::bundleRecord(failed), "support bundle not written: the desktop folder: Access denied.");
}

}  // namespace
