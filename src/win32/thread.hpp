#pragma once
#include <cstddef>
#include <functional>

#include "win32/handles.hpp"

namespace win32 {

// Starts a thread that reserves only stackReserveBytes of address space for its stack (0: the
// executable's default). Empty when the system refuses the thread; closing the handle detaches it.
UniqueHandle startThread(std::function<void()> body, std::size_t stackReserveBytes);

}  // namespace win32
