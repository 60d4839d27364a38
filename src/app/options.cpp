/*
 * Reads the command line into ListenOptions, writes the usage text and derives the journal's file
 * names from the port. One table of options drives both the parser and the usage text, so an entry
 * added there reaches both. Parsing ends in one of three results: the options, a request for help
 * or an error with its text. The origins are checked only after all flags are read.
 */
#include "app/options.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

namespace app {
namespace {

// The member pointer lets the parser store a value, and the usage text read a default, without a
// case for each option.
struct OptionDefinition {
  std::string_view name;
  std::string_view usage;
  std::string ListenOptions::*target;
};

// In the alphabetical order that the usage text lists them in.
constexpr OptionDefinition kOptions[] = {
    {"ip", "IP del server", &ListenOptions::ip},
    {"origins", "Origins web permitidos, separados por comas", &ListenOptions::origins},
    {"port", "Puerto del server", &ListenOptions::port},
};

const OptionDefinition* findOption(std::string_view name) {
  for (const auto& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A port by its number, as the service reads it ("08080" is 8080); nullopt when it is none.
std::optional<std::uint16_t> portNumber(std::string_view port) {
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Reading must use up the whole text: "80a" stops early and "65536" does not fit 16 bits, so
  // both give nullopt.
  if (port.empty() || error != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return number;
}

// What names a port's files: its number; a port that is none is never served, and its name only
// has to stay inside the folder.
std::string portInFileName(std::string_view port) {
  if (const std::optional<std::uint16_t> number = portNumber(port)) return std::to_string(*number);
  std::string name(port);
  // Separators and dots become underscores, so "../x" turns into "___x". The cast matters because
  // isalnum is undefined for negative char values.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

JournalFileNames journalFileNames(std::string_view port) {
  const std::string number = portInFileName(port);
  // Both sides are normalized first, so the default port written with leading zeros still gets the
  // plain names.
  if (number == portInFileName(ListenOptions{}.port)) return {"operaciones.jsonl", "operaciones.1.jsonl"};
  return {"operaciones-" + number + ".jsonl", "operaciones-" + number + ".1.jsonl"};
}

ParsedOptions parseArguments(const std::vector<std::string>& arguments) {
  ListenOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The first argument that is no flag, a lone "-" included, ends the parsing without an error;
    // what follows is ignored.
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "--") break;
    std::string_view name(argument);
    // One or two dashes mean the same; a third stays in the name and is refused on the next line.
    name.remove_prefix(name.substr(0, 2) == "--" ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return OptionError{"bad flag syntax: " + argument};

    std::optional<std::string_view> value;
    // Only the first equals sign splits, so a value may hold others, and "-ip=" sets an empty
    // value.
    if (auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionDefinition* option = findOption(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") return HelpRequested{};
      return OptionError{"flag provided but not defined: -" + std::string(name)};
    }
    if (!value) {
      if (i + 1 == arguments.size()) return OptionError{"flag needs an argument: -" + std::string(name)};
      // The next argument is taken as it stands, even with a leading dash: "-ip -port" sets ip to
      // "-port".
      value = arguments[++i];
    }
    // A repeated flag overwrites the earlier value, so the last one counts.
    options.*(option->target) = std::string(*value);
  }
  std::string problem;
  std::optional<http::OriginPolicy> policy = http::parseOriginPolicy(options.origins, problem);
  if (!policy) return OptionError{"invalid value " + quoted(options.origins) + " for flag -origins: " + problem};
  options.originPolicy = std::move(*policy);
  return options;
}

std::string usageText(const std::string& programPath) {
  const ListenOptions defaults;
  std::string text = "Usage of " + programPath + ":\n";
  for (const auto& option : kOptions) {
    text += "  -";
    text += option.name;
    text += " string\n    \t";
    text += option.usage;
    text += " (default " + quoted(defaults.*(option.target)) + ")\n";
  }
  return text;
}

}  // namespace app
