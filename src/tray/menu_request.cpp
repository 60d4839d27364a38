#include "tray/menu_request.hpp"

namespace tray {
namespace {

unsigned lowWord(std::uintptr_t value) { return static_cast<unsigned>(value & 0xFFFFu); }

// A coordinate on a screen left of or above the main one is negative.
int signedLowWord(std::uintptr_t value) { return static_cast<std::int16_t>(lowWord(value)); }

bool opensTheMenu(EntryLayout layout, std::uintptr_t event) {
  if (layout == EntryLayout::classic) return event == kLeftButtonUp || event == kRightButtonUp;
  // Version 4 tells of the buttons' releases too; the select and context-menu events that follow
  // them open the menu.
  const unsigned versionFourEvent = lowWord(event);
  return versionFourEvent == kSelect || versionFourEvent == kKeySelect || versionFourEvent == kContextMenu;
}

}  // namespace

std::optional<MenuRequest> menuRequest(EntryLayout layout, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!opensTheMenu(layout, static_cast<std::uintptr_t>(lParam))) return std::nullopt;
  if (layout == EntryLayout::classic) return MenuRequest{};
  return MenuRequest{ScreenPoint{signedLowWord(wParam), signedLowWord(wParam >> 16)}};
}

MenuAlignment menuAlignment(int menuDropAlignment) {
  return menuDropAlignment != 0 ? MenuAlignment::rightEdgeAtAnchor : MenuAlignment::leftEdgeAtAnchor;
}

}  // namespace tray
