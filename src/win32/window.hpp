#pragma once
// Thin calls on other windows. windows.h maps these names to their W forms, so they are declared
// (and called) here as win32::GetWindowText and the like; the UTF-8 side is ours.
#include <windows.h>

#include <string>

namespace win32 {

// A window's title in UTF-8, read without waiting on the window's thread; empty for a window that
// is gone.
std::string GetWindowText(HWND window);

// Queues a message for the window's thread without waiting for it to be handled.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32
