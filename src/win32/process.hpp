#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"

namespace win32 {

// The command line as the process received it, program name first, in UTF-8.
std::vector<std::string> commandLineArguments();
// A command line split as the program that receives it splits it, program name first, in UTF-8.
std::vector<std::string> splitCommandLine(const std::wstring& line);

// The full path of a loaded module (nullptr: the running executable).
failure::Result<std::wstring> modulePath(void* module);
failure::Result<std::wstring> executablePath();

// A variable's value; nullopt when it is not set.
std::optional<std::string> environmentValue(std::string_view name);
// An unset variable reads as empty.
std::string environmentVariable(std::string_view name);

}  // namespace win32
