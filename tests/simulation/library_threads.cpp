// The payment library's threads as the simulation's copies have them: one set per copy, as each
// copy of the program has in its own process, where the copies here share one process. Linked in
// place of the program's own definitions.
#include "terminal/library_thread.hpp"
#include "world.hpp"

namespace terminal {

KeptThread& gatedLibraryThread() { return sim::World::current().gatedLibraryThread(); }

KeptThread& stopLibraryThread() {
  static KeptThread thread(kLibraryStackBytes);
  return thread;
}

KeptThread& cancelLibraryThread() { return sim::World::current().cancelLibraryThread(); }

}  // namespace terminal
