#pragma once
// Fatal faults of the supervised process become a crash report on standard error, which the
// supervising process passes on and logs, and the exit status 2.
#include <string>
#include <string_view>

namespace supervision {

// Ends the process at once with the status given; the entry hands in its own.
using ProcessEnd = void (*)(int status);

// The marker, a blank and the description on one line, then the trace.
std::string crashReport(std::string_view marker, std::string_view description, std::string_view trace);

// Claims the one crash report of the process before anything is looked at. A later fault, in
// another thread or while the report is being made, waits briefly for that report to be written
// and then ends the process with status 2.
void claimCrashReport();

// Writes the report with one write and ends the process at once with status 2.
[[noreturn]] void endWithCrashReport(std::string_view marker, std::string_view description, std::string_view trace);

// Reports std::terminate, and so every C++ exception that nothing catches, under the panic marker.
// Every crash report, this one or a fault's, ends the process through end.
void installTerminateReport(ProcessEnd end);

}  // namespace supervision
