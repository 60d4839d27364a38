// Test tool: shows one visible top-level window per title and reports each close request it gets.
//   titledwindow [--stay] [--child TEXT] TITLE...
// Each WM_CLOSE prints "WM_CLOSE <n>" (n: the title's place, from 1) on standard output. Windows
// are destroyed on their first close request, and the tool ends when all are gone; with --stay they
// ignore close requests and stay until the tool is killed. --child adds a window titled "holder"
// with a child control whose text is TEXT. "shown" is printed once all windows exist.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kClass[] = L"TitledWindowTool";
bool stay = false;
int openWindows = 0;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      std::printf("WM_CLOSE %d\n", static_cast<int>(::GetWindowLongPtrW(window, GWLP_USERDATA)));
      std::fflush(stdout);
      if (!stay) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (--openWindows == 0) ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND showWindow(const std::wstring& title, int place) {
  HWND window = ::CreateWindowExW(0, kClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40 + 30 * place,
                                  40 + 30 * place, 320, 120, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, place);
  ++openWindows;
  return window;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClass;
  if (!::RegisterClassExW(&windowClass)) return 126;

  std::vector<std::wstring> titles;
  std::wstring childText;
  bool withChild = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    if (argument == L"--stay") {
      stay = true;
    } else if (argument == L"--child" && i + 1 < argc) {
      withChild = true;
      childText = argv[++i];
    } else {
      titles.push_back(argument);
    }
  }
  for (std::size_t i = 0; i < titles.size(); ++i)
    if (showWindow(titles[i], static_cast<int>(i + 1)) == nullptr) return 126;
  if (withChild) {
    HWND holder = showWindow(L"holder", 0);
    if (holder == nullptr || ::CreateWindowExW(0, L"STATIC", childText.c_str(), WS_CHILD | WS_VISIBLE, 10, 10, 280, 40,
                                               holder, nullptr, ::GetModuleHandleW(nullptr), nullptr) == nullptr)
      return 126;
  }
  std::printf("shown\n");
  std::fflush(stdout);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
