#pragma once
// Reading a whole file that other programs may be writing, moving or deleting meanwhile.
#include <string>

namespace win32 {

// The file's bytes; false with the system's error code when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(const std::wstring& path, std::string& content, unsigned long& error);

}  // namespace win32
