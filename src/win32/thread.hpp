#pragma once
#include <windows.h>

#include <cstddef>
#include <functional>

#include "failure/failure.hpp"
#include "win32/handles.hpp"

namespace win32 {

// Starts a thread that reserves only stackReserveBytes of address space for its stack (0: the
// executable's default). Its handle (closing it detaches the thread), or the error CreateThread
// gave, read before anything else could change it.
failure::Result<UniqueHandle> startThread(std::function<void()> body, std::size_t stackReserveBytes);

}  // namespace win32
