#pragma once
// The folder of the program's metrics file, as an installer prepares it.
#include <string>

#include "failure/failure.hpp"

namespace setuphelper {

// Makes the folder (and those above it) and lets the tills' users, the Users group by its SID,
// modify it and what it will hold: the program runs as each cashier and writes its file there. The
// folder stays when the program is uninstalled, with the file the collector reads.
failure::Result<void> prepareMetricsFolder(const std::wstring& folder);

}  // namespace setuphelper
