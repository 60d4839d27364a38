// Test tool: looks at and drives the program's tray windows (hidden windows of class
// "ZelkaProxyTray") from outside, the way the shell and the session would.
//   traycontrol status          one line per tray window: "entry" when the notification area
//                               holds its entry, else "no entry"
//   traycontrol command ID      the menu command ID, as if chosen in the pop-up menu
//   traycontrol endsession      the end-of-session notices of a log-off
//   traycontrol forget          the notification area drops the entries (as a crashed shell does)
//   traycontrol taskbarcreated  the shell's broadcast after it has started again
//   traycontrol broadcast       sends a message to every top-level window, as programs that change a
//                               setting do, and prints how many milliseconds the answers took
//   traycontrol tooltips        the text of each visible tooltip window, one a line, in UTF-8
//   traycontrol waittooltip TEXT SECONDS
//                               looks every 50 ms until a visible tooltip window (a notification's
//                               balloon is one) holds TEXT: prints "seen", or "not seen" after SECONDS
//   traycontrol trayarea        the screen rectangle "left top right bottom" of the icons' area of
//                               Wine's own notification window ("Wine System Tray")
//   traycontrol notray          until killed, stands in front of the shell's notification area and
//                               refuses every entry, as at log-on before the area is ready
//   traycontrol menus           the screen rectangle "left top right bottom" of each open pop-up menu
//   traycontrol notify EVENT X Y
//                               what the shell sends for the entry in version 4's layout, with the
//                               anchor X Y: EVENT is "select" (the left button), "keyselect" (Enter
//                               or Space on the focused icon) or "contextmenu" (the right button,
//                               Shift+F10 or the menu key)
//   traycontrol menudropalignment [VALUE]
//                               prints SM_MENUDROPALIGNMENT (1 when menus open to the left of where
//                               they are called); with VALUE, sets it first, for programs started
//                               afterwards
//   traycontrol windowtexts TITLE
//                               the text of each visible child window (labels, buttons) of each
//                               visible top-level window whose title holds TITLE, one a line, in UTF-8
//   traycontrol session         until killed, holds the session's desktop, and with it the shell and
//                               its notification area, as a logged-on user's session does
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "win32/text.hpp"

namespace {

constexpr wchar_t kTrayClass[] = L"ZelkaProxyTray";
constexpr UINT kEntryId = 1;
// The program's callback message for its entry.
constexpr UINT kEntryMessage = WM_APP + 1;
constexpr UINT kReplyMilliseconds = 5000;
constexpr UINT kBroadcastReplyMilliseconds = 20000;

std::vector<HWND> trayWindows() {
  std::vector<HWND> windows;
  for (HWND window = nullptr; (window = ::FindWindowExW(nullptr, window, kTrayClass, nullptr)) != nullptr;)
    windows.push_back(window);
  return windows;
}

NOTIFYICONDATAW entryOf(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kEntryId;
  return data;
}

// A change of nothing succeeds only for an entry that the notification area holds.
bool hasEntry(HWND window) {
  NOTIFYICONDATAW data = entryOf(window);
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A window's text, asked with a time limit: another program's window may not answer.
std::wstring windowText(HWND window) {
  wchar_t text[2048] = L"";
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, kReplyMilliseconds,
                        &copied);
  return text;
}

// The text of a tooltip window that shows, or nothing for any other window.
std::optional<std::wstring> shownTooltipText(HWND window) {
  wchar_t className[64];
  if (!::IsWindowVisible(window) || !::GetClassNameW(window, className, 64) ||
      std::wstring(className) != L"tooltips_class32")
    return std::nullopt;
  return windowText(window);
}

BOOL CALLBACK printTooltip(HWND window, LPARAM) {
  if (const std::optional<std::wstring> text = shownTooltipText(window))
    std::printf("%s\n", win32::toUtf8(*text).c_str());
  return TRUE;
}

struct SoughtText {
  std::wstring text;
  bool seen = false;
};

BOOL CALLBACK findTooltipText(HWND window, LPARAM sought) {
  auto& wanted = *reinterpret_cast<SoughtText*>(sought);
  const std::optional<std::wstring> text = shownTooltipText(window);
  if (!text) return TRUE;
  wanted.seen = text->find(wanted.text) != std::wstring::npos;
  return !wanted.seen;
}

// A balloon may show for a few seconds only: one process looks often, where a tool started for each
// look under the emulator could miss it.
int waitForTooltip(const wchar_t* text, const wchar_t* seconds) {
  SoughtText sought{text};
  const ULONGLONG deadline = ::GetTickCount64() + 1000ull * _wtoi(seconds);
  while (!sought.seen && ::GetTickCount64() < deadline) {
    ::EnumWindows(findTooltipText, reinterpret_cast<LPARAM>(&sought));
    if (!sought.seen) ::Sleep(50);
  }
  std::printf("%s\n", sought.seen ? "seen" : "not seen");
  std::fflush(stdout);
  return sought.seen ? 0 : 1;
}

BOOL CALLBACK printChildText(HWND window, LPARAM) {
  if (::IsWindowVisible(window)) std::printf("%s\n", win32::toUtf8(windowText(window)).c_str());
  return TRUE;
}

BOOL CALLBACK printTextsOfTitled(HWND window, LPARAM title) {
  const auto* const part = reinterpret_cast<const wchar_t*>(title);
  if (::IsWindowVisible(window) && windowText(window).find(part) != std::wstring::npos)
    ::EnumChildWindows(window, printChildText, 0);
  return TRUE;
}

BOOL CALLBACK printMenu(HWND window, LPARAM) {
  wchar_t className[64];
  RECT place;
  if (!::IsWindowVisible(window) || !::GetClassNameW(window, className, 64) || std::wstring(className) != L"#32768" ||
      !::GetWindowRect(window, &place))
    return TRUE;
  std::printf("%ld %ld %ld %ld\n", place.left, place.top, place.right, place.bottom);
  return TRUE;
}

std::optional<UINT> versionFourEvent(const std::wstring& name) {
  if (name == L"select") return NIN_SELECT;
  if (name == L"keyselect") return NIN_KEYSELECT;
  if (name == L"contextmenu") return WM_CONTEXTMENU;
  return std::nullopt;
}

// As the shell does, without waiting for the window to answer.
int notifyEntries(const std::vector<HWND>& windows, const wchar_t* event, const wchar_t* x, const wchar_t* y) {
  const std::optional<UINT> message = versionFourEvent(event);
  if (!message) return 125;
  const WPARAM anchor = MAKEWPARAM(static_cast<WORD>(_wtoi(x)), static_cast<WORD>(_wtoi(y)));
  for (HWND window : windows) ::SendNotifyMessageW(window, kEntryMessage, anchor, MAKELPARAM(*message, kEntryId));
  return windows.empty() ? 1 : 0;
}

int menuDropAlignment(int argc, wchar_t** argv) {
  if (argc == 3 &&
      !::SystemParametersInfoW(SPI_SETMENUDROPALIGNMENT, static_cast<UINT>(_wtoi(argv[2])), nullptr,
                               SPIF_UPDATEINIFILE))
    return 1;
  std::printf("%d\n", ::GetSystemMetrics(SM_MENUDROPALIGNMENT));
  std::fflush(stdout);
  return 0;
}

constexpr wchar_t kShellTrayClass[] = L"Shell_TrayWnd";
constexpr UINT_PTR kStayInFrontTimer = 1;

// Shell_NotifyIcon talks to the first top-level window of the shell's tray class; the shell may
// bring its own one up in front again when it shows or hides its icons. True when in front.
bool stayInFront(HWND window) {
  if (::FindWindowW(kShellTrayClass, nullptr) == window) return true;
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return ::FindWindowW(kShellTrayClass, nullptr) == window;
}

LRESULT CALLBACK refuseEntries(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) return FALSE;
  if (message == WM_TIMER && wParam == kStayInFrontTimer) stayInFront(window);
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int standInFrontOfTheNotificationArea() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = refuseEntries;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kShellTrayClass;
  if (!::RegisterClassExW(&windowClass)) return 1;
  HWND window = ::CreateWindowExW(WS_EX_TOPMOST, kShellTrayClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
  if (window == nullptr || !stayInFront(window) || !::SetTimer(window, kStayInFrontTimer, 50, nullptr)) return 1;
  std::printf("standing\n");
  std::fflush(stdout);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

// Wine ends the shell a moment after the last program on the desktop has ended, and the next program
// to start brings up a new one as its own child: inside a test's job, which kills it with the test.
int holdTheSession() {
  if (::GetDesktopWindow() == nullptr) return 1;
  std::printf("holding\n");
  std::fflush(stdout);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 125;
  std::wstring command = argv[1];
  if (command == L"notray") return standInFrontOfTheNotificationArea();
  if (command == L"session") return holdTheSession();
  if (command == L"waittooltip" && argc == 4) return waitForTooltip(argv[2], argv[3]);
  if (command == L"menudropalignment" && argc <= 3) return menuDropAlignment(argc, argv);
  if (command == L"windowtexts" && argc == 3) {
    ::EnumWindows(printTextsOfTitled, reinterpret_cast<LPARAM>(argv[2]));
    std::fflush(stdout);
    return 0;
  }
  std::vector<HWND> windows = trayWindows();
  if (command == L"notify" && argc == 5) return notifyEntries(windows, argv[2], argv[3], argv[4]);
  if (command == L"status") {
    for (HWND window : windows) std::printf("%s\n", hasEntry(window) ? "entry" : "no entry");
  } else if (command == L"command" && argc == 3) {
    for (HWND window : windows) ::PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(_wtoi(argv[2])), 0);
  } else if (command == L"endsession") {
    for (HWND window : windows) {
      DWORD_PTR answer = 0;
      ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, kReplyMilliseconds,
                            &answer);
      ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, kReplyMilliseconds,
                            &answer);
    }
  } else if (command == L"forget") {
    for (HWND window : windows) {
      NOTIFYICONDATAW data = entryOf(window);
      ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
  } else if (command == L"taskbarcreated") {
    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  } else if (command == L"broadcast") {
    const ULONGLONG started = ::GetTickCount64();
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_NULL, 0, 0, SMTO_NORMAL, kBroadcastReplyMilliseconds, &answer);
    std::printf("%llu\n", ::GetTickCount64() - started);
  } else if (command == L"tooltips") {
    ::EnumWindows(printTooltip, 0);
  } else if (command == L"trayarea") {
    HWND area = ::FindWindowW(nullptr, L"Wine System Tray");
    RECT client;
    POINT corner{0, 0};
    if (area == nullptr || !::GetClientRect(area, &client) || !::ClientToScreen(area, &corner)) return 1;
    std::printf("%ld %ld %ld %ld\n", corner.x, corner.y, corner.x + client.right, corner.y + client.bottom);
  } else if (command == L"menus") {
    ::EnumWindows(printMenu, 0);
  } else {
    return 125;
  }
  std::fflush(stdout);
  bool aboutTrayWindows = command != L"tooltips" && command != L"menus" && command != L"trayarea" &&
                          command != L"taskbarcreated" && command != L"broadcast";
  return aboutTrayWindows && windows.empty() ? 1 : 0;
}
