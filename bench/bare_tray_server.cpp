// The yardstick for the service's memory: the bare server plus what every tray program holds, a
// hidden top-level window with a message loop and an icon in the notification area.
// Usage: bare_tray_server PORT
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>

#include "bare_serving.hpp"

namespace {

constexpr wchar_t kWindowClass[] = L"BareTrayServer";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(window, message, wParam, lParam);
}

bool showIcon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_APP + 1;
  data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  lstrcpynW(data.szTip, L"bare tray server", ARRAYSIZE(data.szTip));
  return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassW(&windowClass)) return 1;
  HWND window = ::CreateWindowExW(0, kWindowClass, L"bare tray server", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr || !showIcon(window)) return 1;
  std::thread(bare::acceptForEver, port).detach();
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
