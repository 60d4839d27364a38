#pragma once

namespace win32 {

// Turns this process's fatal faults into a crash report on standard error and the status 2:
// std::terminate (uncaught C++ exceptions included) and any processor exception that no handler
// takes, such as a memory fault inside the payment library.
void installCrashReport();

}  // namespace win32
