#pragma once
// Thin calls on other windows, the UTF-8 side ours. Named apart from the system's functions, which
// windows.h turns into macros for their W forms.
#include <windows.h>

#include <string>

namespace win32 {

// A window's title in UTF-8, read without waiting on the window's thread; empty for a window that
// is gone.
std::string windowTitle(HWND window);

// Queues a message for the window's thread without waiting for it to be handled.
bool postToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32
