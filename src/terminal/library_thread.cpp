#include "terminal/library_thread.hpp"

namespace terminal {

KeptThread& gatedLibraryThread() {
  static KeptThread thread(kLibraryStackBytes);
  return thread;
}

KeptThread& stopLibraryThread() {
  static KeptThread thread(kLibraryStackBytes);
  return thread;
}

KeptThread& cancelLibraryThread() {
  static KeptThread thread(kLibraryStackBytes);
  return thread;
}

}  // namespace terminal
