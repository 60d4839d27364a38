#include "outcomes/journal_files.hpp"

#include <algorithm>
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

namespace {

// What may stand between "operaciones-" and the extension: the name a port gives its files.
bool isPortInFileName(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

bool isJournalFileName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest(lower);
  constexpr std::string_view prefix = "operaciones";
  constexpr std::string_view extension = ".jsonl";
  constexpr std::string_view older = ".1";
  if (!rest.starts_with(prefix) || !rest.ends_with(extension)) return false;
  rest = rest.substr(prefix.size(), rest.size() - prefix.size() - extension.size());
  if (rest.ends_with(older)) rest.remove_suffix(older.size());
  if (rest.empty()) return true;
  return rest.front() == '-' && isPortInFileName(rest.substr(1));
}

}  // namespace outcomes
