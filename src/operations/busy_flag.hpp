#pragma once
#include <atomic>

namespace operations {

// True while a start, payment or refund is with the payment library. Taken by one atomic
// test-and-set (and waiters notified), released by the request that took it; the result window
// closer only reads it.
extern std::atomic<bool> opEnCurso;

}  // namespace operations
