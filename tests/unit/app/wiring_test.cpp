// What the entry makes of the facts it wires: the tooltip's text, and the answers' mark once the
// simulator has loaded.
#include "app/wiring.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include <optional>
#include <string>

#include "exchange/header_names.hpp"
#include "text/utf.hpp"
#include "tray/tooltip.hpp"

namespace {

using terminal::LibraryOrigin;

std::string tooltipText(std::string ip, std::string port,
                        std::optional<terminal::LoadedLibrary> library = std::nullopt,
                        std::optional<std::string> journalFailure = std::nullopt) {
  return app::tooltipText({std::move(ip), std::move(port), std::move(library), std::move(journalFailure)});
}

TEST(TooltipText, NamesVersionAndAddress) {
  EXPECT_EQ(tooltipText("127.0.0.1", "2704"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704");
  EXPECT_EQ(tooltipText("127.0.0.1", "8080"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:8080");
  EXPECT_EQ(tooltipText("", "9000"), "ZELKA proxy version 1.2.0 listening on :9000");
}

TEST(TooltipText, OnceTheLibraryLoadsItTellsTheSimulatorAndAForeignFolder) {
  using terminal::LibraryOrigin;
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string simulatorLine = "ZELKA proxy version 1.2.0 SIMULADOR listening on 127.0.0.1:2704";
  const std::string longFolder = "D:\\" + std::string(60, 'a') + "\\" + std::string(30, 'b') + "\\zelka\\lib";
  struct Case {
    const char* what;
    terminal::LoadedLibrary library;
    std::string tooltip;
  };
  const Case cases[] = {
      {"the maker's library beside the program", {"C:\\p\\z.dll", std::nullopt, LibraryOrigin::programFolder, false},
       line},
      {"the simulator beside the program", {"C:\\p\\z.dll", std::nullopt, LibraryOrigin::programFolder, true},
       simulatorLine},
      {"in the system folder", {"C:\\w\\s\\z.dll", std::nullopt, LibraryOrigin::systemFolder, false},
       line + "\nC:\\w\\s"},
      {"the simulator along PATH", {"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, true},
       simulatorLine + "\nD:\\tools"},
      {"a long folder keeps its root and its end",
       {longFolder + "\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false},
       line + "\nD:\\\xE2\x80\xA6\\" + std::string(30, 'b') + "\\zelka\\lib"},
  };
  for (const Case& c : cases) {
    const std::string tooltip = tooltipText("127.0.0.1", "2704", c.library);
    EXPECT_EQ(tooltip, c.tooltip) << c.what;
    EXPECT_LE(text::utf16Length(tooltip), tray::kTooltipUnits) << c.what;
  }
  // A first line that fills the tooltip leaves no room for the folder.
  const terminal::LoadedLibrary foreign{"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false};
  EXPECT_EQ(tooltipText(std::string(100, 'x'), "2704", foreign), tooltipText(std::string(100, 'x'), "2704"));
}

// While the journal cannot be written the tooltip says so, under the first line and above the
// library's folder, until a write succeeds again.
TEST(TooltipText, WhileTheJournalCannotBeWrittenItSaysSoAndWhy) {
  using terminal::LibraryOrigin;
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string ellipsis = "\xE2\x80\xA6";
  const terminal::LoadedLibrary foreign{"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false};
  struct Case {
    const char* what;
    std::optional<terminal::LoadedLibrary> library;
    std::string failure;
    std::string tooltip;
  };
  const Case cases[] = {
      {"before the library loads", std::nullopt, "Access is denied.",
       line + "\noperaciones.jsonl cannot be written: Access is denied."},
      {"above a foreign library's folder", foreign, "disk full",
       line + "\noperaciones.jsonl cannot be written: disk full\nD:\\tools"},
      {"a long reason is cut, and leaves the folder no room", foreign, std::string(80, 'r'),
       line + "\noperaciones.jsonl cannot be written: " + std::string(35, 'r') + ellipsis},
  };
  for (const Case& c : cases) {
    const std::string tooltip = tooltipText("127.0.0.1", "2704", c.library, c.failure);
    EXPECT_EQ(tooltip, c.tooltip) << c.what;
    EXPECT_LE(text::utf16Length(tooltip), tray::kTooltipUnits) << c.what;
  }
  EXPECT_EQ(tooltipText("127.0.0.1", "2704", foreign, std::nullopt), line + "\nD:\\tools") << "written again";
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
