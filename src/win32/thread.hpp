#pragma once
#include <windows.h>

#include <cstddef>
#include <functional>

#include "win32/handles.hpp"

namespace win32 {

// A started thread's handle (closing it detaches the thread), or none and the error CreateThread
// gave, read before anything else could change it.
struct StartedThread {
  UniqueHandle handle;
  DWORD error = ERROR_SUCCESS;
};

// Starts a thread that reserves only stackReserveBytes of address space for its stack (0: the
// executable's default).
[[nodiscard]] StartedThread startThread(std::function<void()> body, std::size_t stackReserveBytes);

}  // namespace win32
