#pragma once
// What the support bundle says besides the files it holds, and what the cashier and the log are
// told once it is written.
#include <optional>
#include <string>
#include <string_view>

#include "failure/failure.hpp"
#include "terminal/library_identity.hpp"

namespace app {

// The program's version, its file and that file's version, then the library's report
// (terminal::libraryReport), one a line.
std::string versionsText(std::string_view version, std::string_view programPath,
                         const std::optional<terminal::FileVersion>& programFileVersion, std::string_view libraryReport);

// The notification: where the bundle was written, or why it could not be.
std::string bundleNotice(const failure::Result<std::string>& written);

// The log record of the same.
std::string bundleRecord(const failure::Result<std::string>& written);

}  // namespace app
