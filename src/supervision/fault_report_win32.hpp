#pragma once
// Fatal faults of the supervised process on Windows.
#include "supervision/crash_report.hpp"

namespace supervision {

// Turns this process's fatal faults into a crash report on standard error and the status 2, given
// to end: std::terminate (uncaught C++ exceptions included) and any processor exception that no
// handler takes, such as a memory fault inside the payment library.
void installCrashReport(ProcessEnd end);

}  // namespace supervision
