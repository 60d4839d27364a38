#pragma once
// Thin calls on other windows. windows.h maps these names to their W forms, so they are declared
// (and called) here as win32::GetWindowTextW and the like; the UTF-8 side is ours.
#include <windows.h>

#include <string>

namespace win32 {

// The length of a window's title in UTF-16 units; 0 for a window without one or already gone.
int GetWindowTextLength(HWND window);

// A window's title in UTF-8: a zero-filled buffer of length + 1 units, read up to its first zero.
// Empty for a window that is gone.
std::string GetWindowText(HWND window);

// Queues a message for the window's thread without waiting for it to be handled.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32
