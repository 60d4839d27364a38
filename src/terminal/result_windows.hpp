#pragma once
// The payment library's result windows, which the closer shuts while an operation runs so that
// nobody has to click them away.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>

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

// While an operation runs, a full pass once a second asks every result window to close, again if
// it is still there; quick passes in between ask only the windows that appeared since, so that a
// window is closed within a quick pause of its appearance without being logged over and over.
inline constexpr std::chrono::milliseconds kFullPassPause{1000};
inline constexpr std::chrono::milliseconds kQuickPassPause{25};

// Which result windows the passes since the last full pass have asked to close.
class PassMemory {
 public:
  void startFullPass() { asked_.clear(); }
  // Whether a result window found by a pass is to be asked now; remembers it.
  bool shouldAsk(std::uintptr_t window, bool fullPass) { return asked_.insert(window).second || fullPass; }

 private:
  std::unordered_set<std::uintptr_t> asked_;
};

// Logs a failure of the closer; never throws, so that a pass and the loop go on.
void reportCloserFailure(const char* what) noexcept;

// The step of a pass for one window: reads its title and, for a result window that the pass is to
// ask, logs and asks it to close. Whatever fails (an allocation) is logged and the pass goes on:
// this runs inside the system's window enumeration, which no exception may cross.
template <class ReadTitle, class Close>
void visitWindow(std::uintptr_t window, ReadTitle&& readTitle, Close&& close, PassMemory& memory,
                 bool fullPass) noexcept {
  try {
    const std::string title = readTitle();
    if (isResultTitle(title) && memory.shouldAsk(window, fullPass)) closeIfResultWindow(title, close);
  } catch (const std::exception& failure) {
    reportCloserFailure(failure.what());
  } catch (...) {
    reportCloserFailure("unknown exception");
  }
}

}  // namespace terminal
