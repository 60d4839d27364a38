#pragma once
// The payment library's exports and how many machine words each takes: the binding's calls are
// checked against it as they compile, and the x64 call thunk is sized by it.
#include <algorithm>
#include <array>
#include <cstddef>

namespace terminal {

struct LibraryExport {
  const char* name;
  std::size_t words;
};

inline constexpr LibraryExport kIniZelkaLatente{"fnDllIniZelkaLatente", 5};
inline constexpr LibraryExport kParaZelkaLatente{"fnDllParaZelkaLatente", 0};
inline constexpr LibraryExport kCancelaOperPinPad{"fnDllCancelaOperPinPad", 0};
inline constexpr LibraryExport kOperPinPad{"fnDllOperPinPad", 5};
inline constexpr LibraryExport kOperComContable{"fnDllOperComContable", 7};
inline constexpr LibraryExport kOperComContableTerminal{"fnDllOperComContableTerminal", 8};
inline constexpr LibraryExport kComContableTrj{"fnDllComContableTrj", 6};

inline constexpr std::array kLibraryExports = {kIniZelkaLatente,     kParaZelkaLatente, kCancelaOperPinPad,
                                               kOperPinPad,          kOperComContable,  kOperComContableTerminal,
                                               kComContableTrj};

// The longest argument list among the exports.
inline constexpr std::size_t kMostExportWords =
    std::ranges::max(kLibraryExports, {}, &LibraryExport::words).words;

}  // namespace terminal
