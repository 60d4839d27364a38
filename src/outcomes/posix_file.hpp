#pragma once
// File writes of the native build's journal and secret files, as win32::writeAll is for Windows'.
#include <string_view>

#include "failure/failure.hpp"

namespace outcomes {

// The reason of the call that failed, taken before anything else can change errno.
failure::Failure lastPosixFailure();
// Writes every byte, however many writes that takes.
failure::Result<void> writeAll(int file, std::string_view bytes);

}  // namespace outcomes
