#pragma once
// Where the payment library's code runs: a thread of its own for each call, with the stack that
// libraries are built for, so that the small stacks of the connection threads never carry it.
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "terminal/library.hpp"

namespace terminal {

// The stack Windows gives a program's main thread by default; dialogs, hooks and input methods
// that a library shows run on it too.
inline constexpr std::size_t kLibraryStackBytes = 1024 * 1024;

// Runs call on a new thread with kLibraryStackBytes of stack and waits for its result, or rethrows
// what it threw. Each call has its own thread, so a stop or a cancel reaches the library while a
// payment call runs. Throws LibraryError when no thread can be started.
template <class Call>
auto onLibraryThread(Call&& call) -> decltype(call()) {
  using Result = decltype(call());
  auto outcome = std::make_shared<std::promise<Result>>();
  std::future<Result> result = outcome->get_future();
  const bool started = platform::startThread(
      [outcome, &call] {
        try {
          outcome->set_value(call());
        } catch (...) {
          outcome->set_exception(std::current_exception());
        }
      },
      kLibraryStackBytes);
  if (!started) throw LibraryError("cannot start a thread for the payment library");
  return result.get();
}

}  // namespace terminal
