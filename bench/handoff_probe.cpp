// What handing a call to the payment library's kept thread and taking its result back costs: an
// empty call run on a KeptThread many times. Prints the median and the 90th percentile.
//
// handoff_probe [TRIES]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "terminal/kept_thread.hpp"
#include "terminal/library_thread.hpp"

namespace {

double millisecondsBetween(const LARGE_INTEGER& start, const LARGE_INTEGER& end, const LARGE_INTEGER& frequency) {
  return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const int tries = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  terminal::KeptThread thread(terminal::kLibraryStackBytes);
  thread.run([] { return 0; });  // the thread starts at its first call
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  std::vector<double> times;
  for (int i = 0; i < tries; ++i) {
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    thread.run([] { return 0; });
    ::QueryPerformanceCounter(&end);
    times.push_back(millisecondsBetween(start, end, frequency));
    // The kept thread is back in its wait before the next call, as between two payments.
    ::Sleep(1);
  }
  std::sort(times.begin(), times.end());
  std::printf("tries %d\nhandoff_p50_ms %.4f\nhandoff_p90_ms %.4f\n", tries, times[times.size() / 2],
              times[times.size() * 9 / 10]);
  return 0;
}
