#include "tray/tray_win32.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"
#include "tray/ico_file.hpp"
#include "tray/menu_request.hpp"
#include "tray/tooltip.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace tray {
namespace {

// A top-level window, not a message-only one: only top-level windows hear "TaskbarCreated" and the
// end of the session.
constexpr wchar_t kWindowClass[] = L"ZelkaProxyTray";
constexpr wchar_t kWindowTitle[] = L"ZELKA proxy";
constexpr UINT kEntryId = 1;
constexpr UINT kEntryMessage = WM_APP + 1;
constexpr UINT kFirstMenuCommand = 1;
constexpr UINT_PTR kRetryTimer = 1;
constexpr DWORD kRetryMilliseconds = 3000;
constexpr std::size_t kReadyStackBytes = 1024 * 1024;

static_assert(kLeftButtonUp == WM_LBUTTONUP && kRightButtonUp == WM_RBUTTONUP && kContextMenu == WM_CONTEXTMENU &&
              kSelect == NIN_SELECT && kKeySelect == NIN_KEYSELECT);

struct Tray {
  // Set before the window exists and only read afterwards.
  std::function<void()> onReady;
  std::function<void()> onExit;
  UINT taskbarCreated = 0;
  HWND window = nullptr;

  // The loop's thread only.
  bool readyStarted = false;
  bool retryReported = false;
  // How the shell lays out the entry's messages; set each time the entry is added.
  EntryLayout layout = EntryLayout::classic;

  std::atomic_flag endRequested = ATOMIC_FLAG_INIT;

  // The entry's data: the ready step changes it while the loop's thread shows it again.
  std::mutex lock;
  win32::UniqueMenu menu;
  win32::UniqueIcon icon;
  std::wstring tooltip;
  bool inNotificationArea = false;
  bool removed = false;
  std::list<MenuEntry> entries;
};

// Never destroyed: the exit step ends the process while other threads may still use it.
Tray& tray() {
  static Tray* const instance = new Tray;
  return *instance;
}

void report(std::string_view message) { platform::writeStderr("tray: " + std::string(message) + "\n"); }

// With the lock held.
NOTIFYICONDATAW entryData(const Tray& t, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = t.window;
  data.uID = kEntryId;
  // With version 4 the shell shows the plain tooltip only when asked, so every add and change asks.
  data.uFlags = flags | NIF_SHOWTIP;
  data.uCallbackMessage = kEntryMessage;
  data.hIcon = t.icon.get();
  std::wmemcpy(data.szTip, t.tooltip.c_str(), t.tooltip.size() + 1);
  return data;
}

// With the lock held. Version 4 sends the keyboard's choices too; the shell forgets the version with
// the entry, and keeps the classic layout when it refuses.
EntryLayout askForVersion4(const Tray& t) {
  NOTIFYICONDATAW data = entryData(t, 0);
  data.uVersion = NOTIFYICON_VERSION_4;
  return ::Shell_NotifyIconW(NIM_SETVERSION, &data) ? EntryLayout::version4 : EntryLayout::classic;
}

// On the loop's thread, with the lock held. Puts the entry in the notification area with all it has
// so far; an entry that the shell still holds is brought up to date instead. A removed entry counts
// as shown.
bool showEntry(Tray& t) {
  if (t.removed) return true;
  UINT flags = NIF_MESSAGE | (t.icon ? NIF_ICON : 0u) | (t.tooltip.empty() ? 0u : NIF_TIP);
  NOTIFYICONDATAW data = entryData(t, flags);
  t.inNotificationArea = ::Shell_NotifyIconW(NIM_ADD, &data) || ::Shell_NotifyIconW(NIM_MODIFY, &data);
  if (t.inNotificationArea) t.layout = askForVersion4(t);
  return t.inNotificationArea;
}

// With the lock held.
bool modifyEntry(Tray& t, UINT flag) {
  if (!t.inNotificationArea) return false;
  NOTIFYICONDATAW data = entryData(t, flag);
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// On the loop's thread: shows the entry and starts the ready step once the entry is there. While
// either is missing, the retry timer runs.
void completeSetUp(Tray& t) {
  bool shown;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    shown = t.inNotificationArea || showEntry(t);
  }
  std::string notStarted;
  if (shown && !t.readyStarted) {
    const failure::Result<void> started = platform::startThread(t.onReady, kReadyStackBytes);
    t.readyStarted = static_cast<bool>(started);
    if (!started) notStarted = started.failure().text;
  }
  if (shown && t.readyStarted) {
    ::KillTimer(t.window, kRetryTimer);
    t.retryReported = false;
    return;
  }
  if (!t.retryReported) {
    report(shown ? "cannot start the ready step: " + notStarted + "; retrying"
                 : "cannot add the notification-area entry; retrying");
    t.retryReported = true;
  }
  ::SetTimer(t.window, kRetryTimer, kRetryMilliseconds, nullptr);
}

// With its bottom edge at the anchor, or at the pointer when the shell gave none.
void showMenu(Tray& t, std::optional<ScreenPoint> anchor) {
  POINT at{};
  if (anchor)
    at = {anchor->x, anchor->y};
  else
    ::GetCursorPos(&at);
  const UINT side = menuAlignment(::GetSystemMetrics(SM_MENUDROPALIGNMENT)) == MenuAlignment::rightEdgeAtAnchor
                        ? TPM_RIGHTALIGN
                        : TPM_LEFTALIGN;
  // In the foreground the menu closes when the user clicks elsewhere.
  ::SetForegroundWindow(t.window);
  HMENU menu;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    menu = t.menu.get();
  }
  ::TrackPopupMenu(menu, side | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, t.window, nullptr);
  // Without a message after the menu, the next one may not open on the first click.
  ::PostMessageW(t.window, WM_NULL, 0, 0);
}

void chooseEntry(Tray& t, unsigned id) {
  MenuEntry* chosen = nullptr;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    for (MenuEntry& entry : t.entries)
      if (entry.id() == id) chosen = &entry;
  }
  if (chosen != nullptr) chosen->chosen();
}

LRESULT CALLBACK trayWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Tray& t = tray();
  if (message == t.taskbarCreated && message != 0) {
    // The shell restarted without our entry.
    {
      std::lock_guard<std::mutex> hold(t.lock);
      t.inNotificationArea = false;
    }
    completeSetUp(t);
    return 0;
  }
  switch (message) {
    case kEntryMessage:
      if (const std::optional<MenuRequest> request = menuRequest(t.layout, wParam, lParam))
        showMenu(t, request->anchor);
      return 0;
    case WM_COMMAND:
      chooseEntry(t, LOWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kRetryTimer) completeSetUp(t);
      return 0;
    case WM_ENDSESSION:
      // The session ends once this returns: end the tray now rather than through a posted request.
      if (wParam) ::DestroyWindow(window);
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY: {
      {
        std::lock_guard<std::mutex> hold(t.lock);
        if (t.inNotificationArea) {
          NOTIFYICONDATAW data = entryData(t, 0);
          ::Shell_NotifyIconW(NIM_DELETE, &data);
          t.inNotificationArea = false;
        }
      }
      t.onExit();
      ::PostQuitMessage(0);
      return 0;
    }
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// COM for the calling thread while in scope, when it could be started.
class ComOnThisThread {
 public:
  ComOnThisThread()
      : started_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;
  ~ComOnThisThread() {
    if (started_) ::CoUninitialize();
  }

 private:
  bool started_;
};

// The hidden window and the empty menu, or false (and nothing left behind).
bool createWindowAndMenu(Tray& t) {
  win32::UniqueMenu menu(::CreatePopupMenu());
  if (!menu) {
    report("cannot create the menu");
    return false;
  }
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = trayWindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    report("cannot register the window class");
    return false;
  }
  // Never shown.
  t.window = ::CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (t.window == nullptr) {
    report("cannot create the window");
    return false;
  }
  std::lock_guard<std::mutex> hold(t.lock);
  t.menu = std::move(menu);
  return true;
}

}  // namespace

void run(std::function<void()> onReady, std::function<void()> onExit) {
  Tray& t = tray();
  t.onReady = std::move(onReady);
  t.onExit = std::move(onExit);
  t.taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  while (!createWindowAndMenu(t)) ::Sleep(kRetryMilliseconds);
  completeSetUp(t);

  MSG message;
  for (;;) {
    BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return;
    if (got == -1) {
      report("the message loop failed");
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void setIcon(std::span<const unsigned char> icoFile) {
  std::span<const unsigned char> image = firstIcoImage(icoFile);
  win32::UniqueIcon icon(image.empty() ? nullptr
                                : ::CreateIconFromResourceEx(const_cast<PBYTE>(image.data()),
                                                             static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0,
                                                             0, LR_DEFAULTCOLOR | LR_DEFAULTSIZE));
  if (!icon) {
    report("cannot read the icon");
    return;
  }
  Tray& t = tray();
  std::lock_guard<std::mutex> hold(t.lock);
  t.icon = std::move(icon);
  if (!modifyEntry(t, NIF_ICON)) report("cannot set the icon");
}

void setTooltip(std::string_view text) {
  std::wstring wide = win32::toWide(text);
  wide.resize(fittingUtf16Length(std::wstring_view(wide), kTooltipUnits));
  Tray& t = tray();
  std::lock_guard<std::mutex> hold(t.lock);
  t.tooltip = std::move(wide);
  if (!modifyEntry(t, NIF_TIP)) report("cannot set the tooltip");
}

void showBalloon(std::string_view title, std::string_view text) {
  const std::wstring wideTitle = win32::toWide(shortenedText(title, std::size(NOTIFYICONDATAW{}.szInfoTitle) - 1));
  const std::wstring wideText = win32::toWide(shortenedText(text, std::size(NOTIFYICONDATAW{}.szInfo) - 1));
  Tray& t = tray();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!t.inNotificationArea) {
    report("cannot show a notification without the entry");
    return;
  }
  NOTIFYICONDATAW data = entryData(t, NIF_INFO);
  std::wmemcpy(data.szInfoTitle, wideTitle.c_str(), wideTitle.size() + 1);
  std::wmemcpy(data.szInfo, wideText.c_str(), wideText.size() + 1);
  data.dwInfoFlags = NIIF_WARNING;
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) report("cannot show a notification");
}

void removeEntry() {
  Tray& t = tray();
  std::lock_guard<std::mutex> hold(t.lock);
  t.removed = true;
  if (!t.inNotificationArea) return;
  NOTIFYICONDATAW data = entryData(t, 0);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  t.inNotificationArea = false;
}

bool openInBrowser(std::string_view url, unsigned long& error) {
  // The shell may hand the address to an extension of its own, which needs COM on this thread.
  const ComOnThisThread com;
  const std::wstring wideUrl = win32::toWide(url);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // COM may end below before an asynchronous hand-over would be done.
  execute.fMask = SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = wideUrl.c_str();
  execute.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&execute) != FALSE;
  error = opened ? 0 : ::GetLastError();
  return opened;
}

void addMenuEntry(std::string_view title, std::string_view hint, std::function<void()> onChosen) {
  Tray& t = tray();
  std::lock_guard<std::mutex> hold(t.lock);
  auto id = static_cast<unsigned>(kFirstMenuCommand + t.entries.size());
  t.entries.emplace_back(id, std::string(title), std::string(hint), std::move(onChosen));
  if (!::AppendMenuW(t.menu.get(), MF_STRING | MF_ENABLED, id, win32::toWide(title).c_str())) report("cannot add a menu entry");
}

void end() {
  Tray& t = tray();
  if (t.endRequested.test_and_set()) return;
  ::PostMessageW(t.window, WM_CLOSE, 0, 0);
}

}  // namespace tray
