#pragma once
// Writing the metrics file on Windows: a temporary file beside it, renamed over it, so that a
// collector reading the folder never sees half a file.
#include <string>
#include <string_view>

#include "failure/failure.hpp"

namespace metrics {

// Writes text to folder\name (UTF-8 paths), creating the folder when it does not exist.
failure::Result<void> replaceFile(const std::string& folder, std::string_view name, std::string_view text);

}  // namespace metrics
