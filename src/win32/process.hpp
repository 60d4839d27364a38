#pragma once
#include <optional>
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

// A variable's value; nullopt when it is not set.
std::optional<std::string> environmentValue(std::string_view name);
// An unset variable reads as empty.
std::string environmentVariable(std::string_view name);

}  // namespace win32
