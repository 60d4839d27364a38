// Runs the busy flag's wake hand-shakes on Windows, where the runtime's own atomic wait was seen to
// miss wakes: prints how many rounds ran and the first missed one; exits 1 when one was missed.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "busy_flag_wakes.hpp"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::optional<int> missed = busy_flag_wakes::firstMissedWake(rounds, std::chrono::seconds(5));
  if (missed) std::printf("missed the wake of round %d of %d\n", *missed, rounds);
  else std::printf("%d rounds, every wake came\n", rounds);
  std::fflush(stdout);
  std::_Exit(missed ? 1 : 0);
}
