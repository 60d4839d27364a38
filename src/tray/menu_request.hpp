#pragma once
// Which messages of the notification area open the entry's menu, and where. The shell sends them
// in one of two layouts: the classic one (the event in lParam, at the pointer), or version 4's,
// which the keyboard reaches too (the event in lParam's low word, the anchor in wParam).
#include <cstdint>
#include <optional>

namespace tray {

// The events, numbered as the shell's headers number them.
inline constexpr unsigned kLeftButtonUp = 0x0202;   // WM_LBUTTONUP
inline constexpr unsigned kRightButtonUp = 0x0205;  // WM_RBUTTONUP
inline constexpr unsigned kContextMenu = 0x007B;    // WM_CONTEXTMENU: the right button, Shift+F10, the menu key
inline constexpr unsigned kSelect = 0x0400;         // NIN_SELECT: the left button
inline constexpr unsigned kKeySelect = 0x0401;      // NIN_KEYSELECT: Enter or Space

enum class EntryLayout { classic, version4 };

struct ScreenPoint {
  int x;
  int y;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct MenuRequest {
  // Where the shell says, in screen coordinates; none in the classic layout, whose clicks open the
  // menu at the pointer.
  std::optional<ScreenPoint> anchor;
  friend bool operator==(const MenuRequest&, const MenuRequest&) = default;
};

// The menu that one message of the entry asks for, or none.
std::optional<MenuRequest> menuRequest(EntryLayout layout, std::uintptr_t wParam, std::intptr_t lParam);

enum class MenuAlignment { leftEdgeAtAnchor, rightEdgeAtAnchor };

// From SM_MENUDROPALIGNMENT, which is not 0 when the user's menus open to the left of where they are
// called (Windows's setting for a right hand, so that it does not cover them).
MenuAlignment menuAlignment(int menuDropAlignment);

}  // namespace tray
