#pragma once
// The operating-system side of the payment library binding, for the native tests: libraries by
// file name whose presence, missing exports and export bodies each test chooses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "terminal/library.hpp"

namespace fake {

using ExportBody = std::function<std::int32_t(std::span<const terminal::Word> arguments)>;

struct Library {
  bool present = true;
  unsigned long loadError = 126;
  std::chrono::milliseconds loadTime{0};
  std::set<std::string, std::less<>> missingExports;
  std::map<std::string, ExportBody, std::less<>> bodies;  // an export without a body returns 0
  int loads = 0;                                          // successful and failed
  std::map<std::string, int, std::less<>> lookups;        // successful and failed
};

// The library of that file name, made on first use. Changes to it are made under lock().
Library& library(std::string_view fileName);
std::mutex& lock();

// The text the fake system gives for an error code.
std::string errorText(unsigned long code);

}  // namespace fake
