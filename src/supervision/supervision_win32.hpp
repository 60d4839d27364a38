#pragma once
// The supervision step on Windows.
#include <string>
#include <vector>

#include "supervision/crash_report.hpp"
#include "supervision/restart.hpp"
#include "supervision/supervision.hpp"

namespace supervision {

// Run once at start-up, in both processes; installs the crash report (ending through end) first.
// In the supervised copy it returns the supervised role at once. In the process the user started
// it starts the copy, passes its error stream on, waits for it and asks onChildEnd whether to start
// another; when not, it returns how the copy ended. A crash's text has then already been passed on
// to standard error.
SupervisionOutcome supervisionStep(ProcessEnd end, const ChildEndHandler& onChildEnd);

// This process's arguments after its program name, in UTF-8, split by the usual rules without
// CommandLineToArgvW, which would load shell32 into the supervising process.
std::vector<std::string> ownArguments();

}  // namespace supervision
