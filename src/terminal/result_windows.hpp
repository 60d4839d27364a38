#pragma once
// The payment library's result windows, which the closer shuts while an operation runs so that
// nobody has to click them away.
#include <array>
#include <string>
#include <string_view>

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

}  // namespace terminal
