#pragma once
// The payment library's result windows, which the closer shuts while an operation runs so that
// nobody has to click them away.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log/logger.hpp"

namespace terminal {

// UTF-8, compared byte for byte: no case folding, trimming or normalisation.
inline constexpr std::array<std::string_view, 3> kResultTitles = {
    "Operaci\xC3\xB3n Autorizada",          // Operación Autorizada
    "Error Transacci\xC3\xB3n cancelada",   // Error Transacción cancelada
    "Operaci\xC3\xB3n Denegada",            // Operación Denegada
};

bool isResultTitle(std::string_view title);

// The step for one window of a pass: a window titled with a result title gets its log record
// first, then its close request; any other window is left alone.
template <class Close>
void closeIfResultWindow(std::string_view title, Close&& close) {
  if (!isResultTitle(title)) return;
  logging::logger().stamped("closewindows() %s", title);
  close();
}

// While an operation runs the closer looks every kQuickPassPause, so that a result window is closed
// within that of its appearance; a window that stays is asked again, and logged again, once every
// kAskAgainAfter, however many passes see it meanwhile.
inline constexpr std::chrono::milliseconds kQuickPassPause{25};
inline constexpr std::chrono::milliseconds kAskAgainAfter{1000};

// When each result window still about was last asked to close.
class PassMemory {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether a result window found by a pass is to be asked now; remembers when it was.
  bool shouldAsk(std::uintptr_t window, Clock::time_point now);
  // Forgets windows not asked for a while: they are gone, and their handles may be reused.
  void forgetOlderThan(Clock::time_point then);

 private:
  std::unordered_map<std::uintptr_t, Clock::time_point> asked_;
};

// Logs a failure of the closer; never throws, so that a pass and the loop go on.
void reportCloserFailure(const char* what) noexcept;

// The step of a pass for one window: reads its title and, for a result window that the pass is to
// ask, logs and asks it to close. Whatever fails (an allocation) is logged and the pass goes on:
// this runs inside the system's window enumeration, which no exception may cross.
template <class ReadTitle, class Close>
void visitWindow(std::uintptr_t window, ReadTitle&& readTitle, Close&& close, PassMemory& memory,
                 PassMemory::Clock::time_point now) noexcept {
  try {
    const std::string title = readTitle();
    if (isResultTitle(title) && memory.shouldAsk(window, now)) closeIfResultWindow(title, close);
  } catch (const std::exception& failure) {
    reportCloserFailure(failure.what());
  } catch (...) {
    reportCloserFailure("unknown exception");
  }
}

}  // namespace terminal
