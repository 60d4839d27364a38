#pragma once
// The program's side of the tray: what happens once the tray exists, and when it ends.

namespace shell {

// The ready step, on a thread of its own: reads the options, dresses the tray entry, starts the
// quit watcher and then serves. Returns only when the service could not start or failed; the tray
// and its quit entry stay.
void onReady();

// The exit step: logs and ends the process with status 0 at once, also while an operation runs.
[[noreturn]] void onExit();

}  // namespace shell
