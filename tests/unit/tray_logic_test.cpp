// The tray's portable parts: the tooltip text and its limit, and the click hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/wiring.hpp"
#include "tray/click_notice.hpp"
#include "tray/tooltip.hpp"

namespace {

TEST(TooltipTest, NamesVersionAndAddress) {
  EXPECT_EQ(app::tooltipText("127.0.0.1", "2704"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704");
  EXPECT_EQ(app::tooltipText("127.0.0.1", "8080"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:8080");
  EXPECT_EQ(app::tooltipText("", "9000"), "ZELKA proxy version 1.2.0 listening on :9000");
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

TEST(ClickNoticeTest, AClickWithNoWaitingThreadIsLost) {
  tray::ClickNotice notice;
  EXPECT_FALSE(notice.notify());
  EXPECT_FALSE(notice.notify());
  // Not kept for later: a thread that starts waiting now still waits for a click of its own.
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    notice.wait();
    woken = true;
  });
  while (!notice.notify()) std::this_thread::yield();
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(ClickNoticeTest, EachClickWakesOneWaitingThread) {
  tray::ClickNotice notice;
  std::atomic<int> woken{0};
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
  EXPECT_EQ(woken.load(), 1);
  while (!notice.notify()) std::this_thread::yield();
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(notice.notify());
}

}  // namespace
