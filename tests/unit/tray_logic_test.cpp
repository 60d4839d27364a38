// The tray's portable parts: the tooltip text and its limit, and the click hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "app/wiring.hpp"
#include "tray/click_notice.hpp"
#include "text/utf.hpp"
#include "tray/tooltip.hpp"

namespace {

// Builds tooltips through app::tooltipText and compares them whole, then tests the cutting
// functions beneath it and the hand-over of a click between threads. A tooltip grows downwards
// from the address line: a journal failure comes next, then the library's folder, each within the
// units left by what stands above. This helper fills the argument in that function's field order;
// leaving out the last two values means no library is loaded and no write has failed. The click
// tests use real threads and depend on notify() reporting whether a thread was waiting.
std::string tooltipText(std::string ip, std::string port,
                        std::optional<terminal::LoadedLibrary> library = std::nullopt,
                        std::optional<std::string> journalFailure = std::nullopt) {
  return app::tooltipText({std::move(ip), std::move(port), std::move(library), std::move(journalFailure)});
}

TEST(TooltipTest, NamesVersionAndAddress) {
  // The address is inserted as given, so an empty one still leaves the colon before the port.
  EXPECT_EQ(tooltipText("127.0.0.1", "2704"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704");
  EXPECT_EQ(tooltipText("127.0.0.1", "8080"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:8080");
  EXPECT_EQ(tooltipText("", "9000"), "ZELKA proxy version 1.2.0 listening on :9000");
}

TEST(TooltipTest, OnceTheLibraryLoadsItTellsTheSimulatorAndAForeignFolder) {
  using terminal::LibraryOrigin;
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string simulatorLine = "ZELKA proxy version 1.2.0 SIMULADOR listening on 127.0.0.1:2704";
  // This folder is 104 units long. The address line takes 53 and the line break one, which leaves
  // 73 of the 127, so the folder has to be shortened.
  const std::string longFolder = "D:\\" + std::string(60, 'a') + "\\" + std::string(30, 'b') + "\\zelka\\lib";
  struct Case {
    const char* what;
    terminal::LoadedLibrary library;
    std::string tooltip;
  };
  // Two fields act independently: the final flag puts SIMULADOR in the first line, and the origin
  // decides whether a folder line follows. Only programFolder leaves it out. The folder is the
  // library's path without its file name. In the long case the root, ellipsis and last three
  // components take 45 units; adding the component of 60 letters would make 106, over the 73
  // available.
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
  // The fixed words, 100 letters and port come to 144 units, already over the limit. The expected
  // value is the same call without a library, so this checks only that the folder adds nothing,
  // not even a line break.
  EXPECT_EQ(tooltipText(std::string(100, 'x'), "2704", foreign), tooltipText(std::string(100, 'x'), "2704"));
}

// While the journal cannot be written the tooltip says so, under the first line and above the
// library's folder, until a write succeeds again.
TEST(TooltipTest, WhileTheJournalCannotBeWrittenItSaysSoAndWhy) {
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
  // The address line takes 53 units and the failure's line break and fixed words 38, leaving 36
  // for the reason. Eighty letters therefore become 35 and an ellipsis, exactly 127 in total, and
  // the folder line is dropped entirely. "disk full" ends at 100, so the folder still fits below
  // it.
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
  // Passing no failure again brings back the plain two-line text: the tooltip depends on the
  // values of this call and not on an earlier failure.
  EXPECT_EQ(tooltipText("127.0.0.1", "2704", foreign, std::nullopt), line + "\nD:\\tools") << "written again";
}

TEST(TooltipTest, ShortenedTextKeepsItsBeginning) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string card = "\xF0\x9F\x92\xB3";  // two units
  struct Case {
    std::string text;
    std::size_t units;
    std::string shortened;
  };
  // The accented letters are two bytes but one unit each, so a limit of 2 keeps one of them and
  // the ellipsis. A limit of 1 has room for the ellipsis alone, and 0 gives an empty string.
  const Case cases[] = {
      {"disk full", 9, "disk full"},
      {"disk full", 8, "disk fu" + ellipsis},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9" + ellipsis},
      {"ab" + card + "cd", 4, "ab" + ellipsis},
      {"ab" + card + "cd", 5, "ab" + card + ellipsis},
      {"abc", 1, ellipsis},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string shortened = tray::shortenedText(c.text, c.units);
    EXPECT_EQ(shortened, c.shortened) << c.text << " in " << c.units;
    EXPECT_LE(text::utf16Length(shortened), c.units) << c.text;
  }
}

TEST(TooltipTest, ShortenedFolderFitsItsUnits) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string card = "\xF0\x9F\x92\xB3";  // two units
  struct Case {
    std::string folder;
    std::size_t units;
    std::string shortened;
  };
  // When even the last component is too long, its own end is kept: 10 units less root and ellipsis
  // leave 6, hence "klmnop". A network path keeps its server as the root. Below 4 units "C:\" and
  // the ellipsis no longer fit together, so the root goes first and 3 units give the ellipsis and
  // "ef".
  const Case cases[] = {
      {"C:\\a\\b", 6, "C:\\a\\b"},
      {"C:\\abc\\defgh\\ij", 12, "C:\\" + ellipsis + "\\ij"},
      {"C:\\abc\\defgh\\ij", 14, "C:\\" + ellipsis + "\\defgh\\ij"},
      {"C:\\abc\\defghijklmnop", 10, "C:\\" + ellipsis + "klmnop"},
      {"\\\\server\\share\\folder", 18, "\\\\server\\" + ellipsis + "\\folder"},
      {"C:\\abc\\de" + card, 7, "C:\\" + ellipsis + "e" + card},
      {"C:\\abc\\de" + card, 6, "C:\\" + ellipsis + card},
      {"C:\\abcdef", 3, ellipsis + "ef"},
      {"C:\\abcdef", 1, ellipsis},
      {"C:\\abcdef", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string shortened = tray::shortenedFolder(c.folder, c.units);
    EXPECT_EQ(shortened, c.shortened) << c.folder << " in " << c.units;
    EXPECT_LE(text::utf16Length(shortened), c.units) << c.folder;
  }
}

TEST(TooltipTest, LongTextsAreCutTo127UnitsWithoutSplittingAPair) {
  const std::u16string pair = u"\U0001F4B3";  // two units
  struct Case {
    const char* what;
    std::u16string text;
    std::size_t fitting;
  };
  // A cut may not fall between the two halves of a pair: after 126 letters the pair would end at
  // 128, so the result drops to 126. A high unit with no low unit after it is no pair and counts
  // as an ordinary unit, giving 127.
  const Case cases[] = {
      {"short", u"abc", 3},
      {"exactly the limit", std::u16string(127, u'x'), 127},
      {"one over", std::u16string(128, u'x'), 127},
      {"much longer", std::u16string(5000, u'x'), 127},
      {"pair ends at the limit", std::u16string(125, u'x') + pair + u"y", 127},
      {"pair across the limit", std::u16string(126, u'x') + pair, 126},
      {"lone high unit at the limit", std::u16string(126, u'x') + u"\xD83D" + u"zz", 127},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tray::fittingUtf16Length(std::u16string_view(c.text), tray::kTooltipUnits), c.fitting) << c.what;
}

TEST(ClickNoticeTest, AClickWithNoWaitingThreadIsLost) {
  tray::ClickNotice notice;
  EXPECT_FALSE(notice.notify());
  EXPECT_FALSE(notice.notify());
  // Not kept for later: a thread that starts waiting now still waits for a click of its own.
  std::atomic<bool> woken{false};
  // The thread may not have reached wait() yet, so the main thread repeats notify() until it
  // returns true. Had an earlier click been kept, wait() could return at once and that loop might
  // never find a waiter.
  std::thread waiter([&] {
    notice.wait();
    woken = true;
  });
  while (!notice.notify()) std::this_thread::yield();
  // The join comes before reading the flag, because notify() can return before the woken thread
  // has set it.
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(ClickNoticeTest, EachClickWakesOneWaitingThread) {
  tray::ClickNotice notice;
  std::atomic<int> woken{0};
  // Either thread may be the first to wait, so the test counts wake-ups and never asks which
  // thread woke. Both hold references to the locals above and must be joined before those go out
  // of scope.
  std::thread first([&] {
    notice.wait();
    ++woken;
  });
  std::thread second([&] {
    notice.wait();
    ++woken;
  });
  while (!notice.notify()) std::this_thread::yield();
  while (woken.load() == 0) std::this_thread::yield();
  // EXPECT lets the test continue on a mismatch. An ASSERT would return here with the threads
  // still joinable, and destroying them would end the program.
  EXPECT_EQ(woken.load(), 1);
  while (!notice.notify()) std::this_thread::yield();
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 2);
  // Both waits are over, so a further click must find nobody: a woken thread no longer counts as
  // waiting.
  EXPECT_FALSE(notice.notify());
}

}  // namespace
