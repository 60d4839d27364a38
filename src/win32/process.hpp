#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The command line as the process received it, program name first, in UTF-8.
std::vector<std::string> commandLineArguments();

// The full path of a loaded module (nullptr: the running executable); false with the system's error
// code on failure.
[[nodiscard]] bool modulePath(void* module, std::wstring& path, unsigned long& error);
[[nodiscard]] bool executablePath(std::wstring& path, unsigned long& error);

// An unset variable reads as empty.
std::string environmentVariable(std::string_view name);

}  // namespace win32
