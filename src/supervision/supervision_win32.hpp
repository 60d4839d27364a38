#pragma once
// The supervision step on Windows.
#include "supervision/crash_report.hpp"
#include "supervision/supervision.hpp"

namespace supervision {

// Run once at start-up, in both processes; installs the crash report (ending through end) first.
// In the supervised copy it returns the supervised role at once. In the process the user started
// it starts the copy, passes its error stream on, waits for it and returns how it ended; a crash's
// text has then already been passed on to standard error.
SupervisionOutcome supervisionStep(ProcessEnd end);

}  // namespace supervision
