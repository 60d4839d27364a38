#pragma once
// Whole files: reading one that other programs may be writing, moving or deleting meanwhile, and
// writing all of a buffer.
#include <windows.h>

#include <string>
#include <string_view>

#include "failure/failure.hpp"

namespace win32 {

// The file's bytes, or why it cannot be opened or read.
failure::Result<std::string> readWholeFile(const std::wstring& path);

// Writes every byte, however many calls that takes.
failure::Result<void> writeAll(HANDLE file, std::string_view bytes);

}  // namespace win32
