// The notification area's limit on a tooltip, and texts and folders shortened to fit it.
#include "tray/tooltip.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/utf.hpp"

namespace {

// Each test runs a table of inputs through one cutting function and compares the result with an
// exact expected value. Text loses its end and a folder its middle, with an ellipsis marking the
// gap, while the UTF-16 function only returns how many units to keep. Limits count UTF-16 units
// although the first two functions take UTF-8, so their results are also measured with
// text::utf16Length.
TEST(TooltipTest, ShortenedTextKeepsItsBeginning) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string card = "\xF0\x9F\x92\xB3";  // two units
  struct Case {
    std::string text;
    std::size_t units;
    std::string shortened;
  };
  // The ellipsis is three bytes but one unit, and it counts towards the limit: 8 units leave 7 for
  // "disk fu". With 4 units, 3 remain after it, and the card would need a fourth beside "ab", so
  // it is dropped whole.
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
  // Whole trailing components are kept while they fit. For 12 units the root and ellipsis take 4,
  // so "\ij" fits in the other 8 but the 9 units of "\defgh\ij" do not; 14 units admit both.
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

}  // namespace
