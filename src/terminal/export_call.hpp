#pragma once
// The machine-level call of a library export.
#include <cstdint>
#include <span>

#include "terminal/library.hpp"

namespace terminal {

// Calls the export at address with its arguments, first argument first, and gives its 32-bit
// result. On x86 an export may remove its own arguments from the stack (stdcall) or leave them to
// the caller (cdecl); the caller's stack pointer is restored after the call either way.
std::int32_t invokeExport(const void* address, std::span<const Word> arguments);

}  // namespace terminal
