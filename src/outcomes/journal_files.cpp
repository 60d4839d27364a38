#include "outcomes/journal_files.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

namespace outcomes {
namespace {

// A port by its number, as the service reads it ("08080" is 8080); nullopt when it is none.
std::optional<std::uint16_t> portNumber(std::string_view port) {
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return number;
}

// What names a port's files: its number; a port that is none is never served, and its name only
// has to stay inside the folder.
std::string portInFileName(std::string_view port) {
  if (const std::optional<std::uint16_t> number = portNumber(port)) return std::to_string(*number);
  std::string name(port);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

JournalFileNames journalFileNames(std::string_view port, std::string_view defaultPort) {
  const std::string number = portInFileName(port);
  if (number == portInFileName(defaultPort)) return {"operaciones.jsonl", "operaciones.1.jsonl"};
  return {"operaciones-" + number + ".jsonl", "operaciones-" + number + ".1.jsonl"};
}

}  // namespace outcomes
