#pragma once
// The size of the calling thread's stack, as the thread was created with it.
#include <pthread.h>

#include <cstddef>

namespace testthread {

inline std::size_t currentStackBytes() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

// Threads started by the program reserve this many times the size asked for in the sanitized test
// build, whose instrumentation needs room of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kSanitizerStackFactor = 4;
#else
inline constexpr std::size_t kSanitizerStackFactor = 1;
#endif

}  // namespace testthread
