#pragma once
// The support bundle's Windows side: reading the files that go in, and writing the archive to the
// user's desktop.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"
#include "support/bundle.hpp"

namespace support {

// The log's last kLogTailBytes at most, from a whole line on, read while the program appends to it.
ReadFile readLogTail(const std::string& path);

// Every file of the folder (the current one when empty) whose name wanted takes, read whole, in the
// order of their names.
std::vector<ReadFile> readFilesIn(const std::string& folder, const std::function<bool(std::string_view)>& wanted);

// Writes the bundle to the user's desktop (the shell's Desktop folder, wherever it was moved) under
// a name no file there has yet; its full path.
failure::Result<std::string> writeToDesktop(BundleContents contents);

}  // namespace support
