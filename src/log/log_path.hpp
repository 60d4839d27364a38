#pragma once
// Where the log file lives: "log.txt" in the user's home folder, by the Windows path rules.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

// Reads one environment variable; an unset variable reads as empty.
using EnvironmentLookup = std::function<std::string(std::string_view name)>;

inline constexpr std::string_view kNoHomeError = "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank";

// HOME, else USERPROFILE, else HOMEDRIVE+HOMEPATH when both are set; nullopt when none applies.
std::optional<std::string> homeDirectory(const EnvironmentLookup& environment);

// Joins a folder and a file name the way Windows reads them (no separator after "C:").
std::string joinWindowsPath(std::string_view folder, std::string_view file);

// Lexical clean: backslashes only, single separators, "." dropped, ".." resolved, volume kept.
std::string cleanWindowsPath(std::string_view path);

// A file of the program's in the home folder: the log, and the files kept beside it.
std::string homeFilePath(const EnvironmentLookup& environment, std::string_view fileName);

std::string logPath(const EnvironmentLookup& environment);

}  // namespace logging
