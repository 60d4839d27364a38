#pragma once
// Every way the program ends is decided here, and only here is the process ended.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.hpp"
#include "outcomes/journal.hpp"
#include "supervision/restart.hpp"
#include "supervision/supervision.hpp"

namespace app {

// The options of the command line (program name first). A help request writes the usage and ends
// the process with status 0; a bad option writes its message and the usage and ends it with 2.
options::ListenOptions optionsOrEnd(const std::vector<std::string>& commandLine);

// Returns only in the supervised role, with what the supervising process told of the restarts before
// it. A child that ended: its exit-status record, and its status. A crash: panicHandler. A failed
// supervision: a crash report of its own on standard error, and 2.
supervision::RestartHistory actOnSupervisionOutcome(const supervision::SupervisionOutcome& outcome);

// Whether the supervising process starts the serving copy again: the options of its command line
// (the arguments after the program name) ask for it. Options that are wrong do not: the copy says
// so and ends.
bool restartRequested(const std::vector<std::string>& arguments);

// What the supervising process does when the serving copy has ended. Without restarts nothing: the
// end is acted on as above. With them, an end worth a restart gets the record written above, then
// one that says when the copy starts again; after too many restarts a record that it gives up, and
// the program ends as above. localTime is the time the status page shows.
struct RestartClocks {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::string()> localTime;
};
supervision::ChildEndHandler childEndHandler(bool restart, RestartClocks clocks);

// Logs the crash text and ends the process with status 1.
[[noreturn]] void panicHandler(std::string_view output);

// The fatal record of start-up: the message in the log (still standard error then), status 1.
[[noreturn]] void endWithFatalRecord(std::string_view message);

// The tray's exit step: logs and ends the process with status 0 at once, also while an
// operation of the journal runs (which then gets a record of its own first). End lines kept in
// memory are tried once more; each one still not written gets a record with what it ended with.
[[noreturn]] void onExit(outcomes::Journal& journal);

// The status of a copy that found another copy of the same session serving its port.
inline constexpr int kAlreadyServingStatus = supervision::kAnotherCopyStatus;

// A second copy of the session and port: logs so, runs beforeEnding (which tells the user) and ends
// the process with kAlreadyServingStatus.
[[noreturn]] void endAsSecondCopy(std::string_view port, const std::function<void()>& beforeEnding);

// Ends the process at once with the status; what a fatal fault's report ends with.
[[noreturn]] void endProcess(int status);

}  // namespace app
