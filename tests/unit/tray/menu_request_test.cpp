// Which messages of the notification area open the entry's menu, at which anchor, and how it is
// aligned there.
#include "tray/menu_request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using tray::EntryLayout;
using tray::MenuRequest;
using tray::ScreenPoint;

constexpr unsigned kMouseMove = 0x0200;         // WM_MOUSEMOVE
constexpr unsigned kLeftButtonDown = 0x0201;    // WM_LBUTTONDOWN
constexpr unsigned kLeftDoubleClick = 0x0203;   // WM_LBUTTONDBLCLK
constexpr unsigned kRightButtonDown = 0x0204;   // WM_RBUTTONDOWN
constexpr unsigned kMiddleButtonUp = 0x0208;    // WM_MBUTTONUP
constexpr unsigned kBalloonShow = 0x0402;       // NIN_BALLOONSHOW
constexpr unsigned kBalloonUserClick = 0x0405;  // NIN_BALLOONUSERCLICK
constexpr unsigned kPopupOpen = 0x0406;         // NIN_POPUPOPEN
constexpr std::uintptr_t kEntryId = 1;

// Version 4's layout: the anchor's coordinates in wParam, the event and the entry's id in lParam.
std::uintptr_t anchorWord(int x, int y) {
  return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}
std::intptr_t eventWord(unsigned event) { return static_cast<std::intptr_t>((kEntryId << 16) | event); }

struct Case {
  const char* name;
  EntryLayout layout;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::optional<MenuRequest> expected;
};

const Case kCases[] = {
    // The classic layout: the entry's id in wParam, the mouse message in lParam; either button's
    // release opens the menu at the pointer.
    {"classic left release", EntryLayout::classic, kEntryId, tray::kLeftButtonUp, MenuRequest{}},
    {"classic right release", EntryLayout::classic, kEntryId, tray::kRightButtonUp, MenuRequest{}},
    {"classic left press", EntryLayout::classic, kEntryId, kLeftButtonDown, std::nullopt},
    {"classic right press", EntryLayout::classic, kEntryId, kRightButtonDown, std::nullopt},
    {"classic double click", EntryLayout::classic, kEntryId, kLeftDoubleClick, std::nullopt},
    {"classic middle release", EntryLayout::classic, kEntryId, kMiddleButtonUp, std::nullopt},
    {"classic mouse move", EntryLayout::classic, kEntryId, kMouseMove, std::nullopt},
    {"classic balloon shown", EntryLayout::classic, kEntryId, kBalloonShow, std::nullopt},
    // Version 4's events carry the entry's id above them: in the classic layout they are none of
    // the releases.
    {"classic reads a version-4 release as no release", EntryLayout::classic, anchorWord(5, 6),
     eventWord(tray::kLeftButtonUp), std::nullopt},
    // Version 4: the left button selects, the right one asks for the context menu, the keyboard does
    // either; each opens the menu at the anchor the shell gives.
    {"select by the left button", EntryLayout::version4, anchorWord(1200, 740), eventWord(tray::kSelect),
     MenuRequest{ScreenPoint{1200, 740}}},
    {"select by Enter or Space", EntryLayout::version4, anchorWord(1180, 750), eventWord(tray::kKeySelect),
     MenuRequest{ScreenPoint{1180, 750}}},
    {"context menu by the right button or the menu key", EntryLayout::version4, anchorWord(30, 12),
     eventWord(tray::kContextMenu), MenuRequest{ScreenPoint{30, 12}}},
    {"anchor on a screen left of and above the main one", EntryLayout::version4, anchorWord(-1250, -20),
     eventWord(tray::kKeySelect), MenuRequest{ScreenPoint{-1250, -20}}},
    {"anchor at the far ends of a coordinate", EntryLayout::version4, anchorWord(32767, -32768),
     eventWord(tray::kContextMenu), MenuRequest{ScreenPoint{32767, -32768}}},
    // The releases come before the select and context-menu events: opening on both would open the
    // menu twice.
    {"version 4 left release", EntryLayout::version4, anchorWord(1, 2), eventWord(tray::kLeftButtonUp),
     std::nullopt},
    {"version 4 right release", EntryLayout::version4, anchorWord(1, 2), eventWord(tray::kRightButtonUp),
     std::nullopt},
    {"version 4 left press", EntryLayout::version4, anchorWord(1, 2), eventWord(kLeftButtonDown), std::nullopt},
    {"version 4 mouse move", EntryLayout::version4, anchorWord(1, 2), eventWord(kMouseMove), std::nullopt},
    {"version 4 balloon shown", EntryLayout::version4, anchorWord(1, 2), eventWord(kBalloonShow), std::nullopt},
    {"version 4 balloon clicked", EntryLayout::version4, anchorWord(1, 2), eventWord(kBalloonUserClick),
     std::nullopt},
    {"version 4 hover card", EntryLayout::version4, anchorWord(1, 2), eventWord(kPopupOpen), std::nullopt},
};

TEST(MenuRequestTest, EachMessageOpensTheMenuOrNotAtItsAnchor) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray::menuRequest(c.layout, c.wParam, c.lParam), c.expected);
  }
}

TEST(MenuRequestTest, TheMenuDropAlignmentPutsTheLeftOrTheRightEdgeAtTheAnchor) {
  const struct {
    int menuDropAlignment;
    tray::MenuAlignment expected;
  } cases[] = {
      {0, tray::MenuAlignment::leftEdgeAtAnchor},
      {1, tray::MenuAlignment::rightEdgeAtAnchor},
      // Any value but 0 counts, as the system's metric is a truth value.
      {-1, tray::MenuAlignment::rightEdgeAtAnchor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menuDropAlignment);
    EXPECT_EQ(tray::menuAlignment(c.menuDropAlignment), c.expected);
  }
}

}  // namespace
