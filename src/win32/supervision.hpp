#pragma once
#include "shell/supervision.hpp"

namespace win32 {

// Run once at start-up, in both processes. In the supervised copy it returns the supervised role
// at once. In the process the user started it starts the copy, passes its error stream on, waits
// for it and returns how it ended (or calls shell::panicHandler after a crash report).
shell::SupervisionOutcome supervisionStep();

}  // namespace win32
