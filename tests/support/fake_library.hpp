#pragma once
// The operating-system side of the payment library binding, for the native tests: libraries by
// file name whose presence, missing exports and export bodies each test chooses.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "terminal/library.hpp"
#include "terminal/library_exports.hpp"
#include "terminal/library_identity.hpp"

namespace fake {

// How many of each export's words are texts: they come first, and the four operations that leave
// a result follow them with its buffer and the buffer's capacity.
struct ExportTexts {
  const terminal::LibraryExport& entry;
  std::size_t texts;
};
inline constexpr std::array<ExportTexts, terminal::kLibraryExports.size()> kExportTexts = {{
    {terminal::kIniZelkaLatente, 5},
    {terminal::kParaZelkaLatente, 0},
    {terminal::kCancelaOperPinPad, 0},
    {terminal::kOperPinPad, 3},
    {terminal::kOperComContable, 5},
    {terminal::kOperComContableTerminal, 6},
    {terminal::kComContableTrj, 4},
}};

// One line for each export, its texts all of its words or all but a result buffer and its capacity.
consteval bool oneLineForEachExport() {
  for (const terminal::LibraryExport& entry : terminal::kLibraryExports) {
    const auto lines = std::ranges::count_if(
        kExportTexts, [&entry](const ExportTexts& line) { return std::string_view(line.entry.name) == entry.name; });
    if (lines != 1) return false;
  }
  return std::ranges::all_of(kExportTexts, [](const ExportTexts& line) {
    return line.texts == line.entry.words || line.texts + 2 == line.entry.words;
  });
}
static_assert(oneLineForEachExport());

using ExportBody = std::function<std::int32_t(std::span<const terminal::Word> arguments)>;

struct Library {
  bool present = true;
  unsigned long loadError = 126;
  std::string foundAt;  // when not present: the file the search finds but cannot load; empty: none found
  std::chrono::milliseconds loadTime{0};
  std::set<std::string, std::less<>> missingExports;
  std::map<std::string, ExportBody, std::less<>> bodies;  // an export without a body returns 0
  int loads = 0;                                          // successful and failed
  std::map<std::string, int, std::less<>> lookups;        // successful and failed
  bool simulator = false;                                 // has the simulator's own export
  std::string path;                                       // what the system tells of its file
  std::optional<terminal::FileVersion> version;
};

// The folders the fake search looks in before PATH, and all it searches; changed under lock().
terminal::SearchFolders& searchFolders();

// The library of that file name, made on first use. Changes to it are made under lock().
Library& library(std::string_view fileName);
std::mutex& lock();

// An export body that keeps its caller inside the library until release(), so that a test can act
// while a call runs. The caller is let go after 10 s at the latest, so a failing test cannot hang.
class HeldExport {
 public:
  ExportBody body();
  bool waitUntilEntered();  // false when no call entered within 10 s
  void release();
  bool released() const;

 private:
  mutable std::mutex guard_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// The text the fake system gives for an error code.
std::string errorText(unsigned long code);

}  // namespace fake
