/*
 * Reads the command line into ListenOptions and writes the report and the usage text, all from the
 * one table kOptions. parseArguments goes from left to right, finds each name in the table and
 * stores its value through the row's member pointer. The first problem ends it with an
 * OptionError, so no half-read options are handed back.
 */
#include "options/options.hpp"

#include <optional>

namespace options {
namespace {

// An option takes a value (text) or is a switch (flag), never both.
struct OptionDefinition {
  std::string_view name;
  std::string_view usage;
  // Comes before flag in the aggregate, so a switch's row has to give nullptr here.
  std::string ListenOptions::*text = nullptr;
  bool ListenOptions::*flag = nullptr;
};

// In the alphabetical order that the usage text lists them in.
constexpr OptionDefinition kOptions[] = {
    {"ip", "IP del server", &ListenOptions::ip},
    {"metricas", "Carpeta del fichero de metricas para Prometheus (windows_exporter)", &ListenOptions::metricsFolder},
    {"origins", "Origins web permitidos, separados por comas", &ListenOptions::origins},
    {"port", "Puerto del server", &ListenOptions::port},
    {"reiniciar", "Volver a poner en marcha el servicio si se cae", nullptr, &ListenOptions::restart},
};

const OptionDefinition* findOption(std::string_view name) {
  for (const auto& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

// A quote or backslash gets a backslash before it: C:\m comes out as "C:\\m".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A switch alone is on; after "=" it takes true or false.
std::optional<bool> flagValue(std::optional<std::string_view> value) {
  if (!value || *value == "true") return true;
  if (*value == "false") return false;
  return std::nullopt;
}

}  // namespace

bool takesValue(std::string_view name) {
  const OptionDefinition* option = findOption(name);
  return option != nullptr && option->text != nullptr;
}

ParsedOptions parseArguments(const std::vector<std::string>& arguments) {
  ListenOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The first argument that is not an option, a lone hyphen included, ends the reading; what
    // follows it is ignored.
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "--") break;
    std::string_view name(argument);
    name.remove_prefix(name.substr(0, 2) == "--" ? 2 : 1);
    // Catches ---port, whose name still starts with a hyphen here, and -=x, which has no name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return OptionError{"bad flag syntax: " + argument};

    std::optional<std::string_view> value;
    // Only the first = divides, so -origins=a=b gives the value a=b.
    if (auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionDefinition* option = findOption(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") return HelpRequested{};
      return OptionError{"flag provided but not defined: -" + std::string(name)};
    }
    // A switch never takes the next argument: in -reiniciar false, the switch is on and false ends
    // the loop.
    if (option->flag) {
      const std::optional<bool> on = flagValue(value);
      if (!on) return OptionError{"invalid boolean value " + quoted(*value) + " for -" + std::string(name)};
      options.*(option->flag) = *on;
      continue;
    }
    if (!value) {
      if (i + 1 == arguments.size()) return OptionError{"flag needs an argument: -" + std::string(name)};
      // Taken as it is, even with a hyphen: -ip -port sets ip to -port.
      value = arguments[++i];
    }
    options.*(option->text) = std::string(*value);
  }
  // Parsed after the loop, so that the default is parsed too when -origins was not given, and only
  // the last of several is.
  std::string problem;
  std::optional<http::OriginPolicy> policy = http::parseOriginPolicy(options.origins, problem);
  if (!policy) return OptionError{"invalid value " + quoted(options.origins) + " for flag -origins: " + problem};
  options.originPolicy = std::move(*policy);
  return options;
}

std::string optionsText(const std::vector<std::string>& arguments, const ListenOptions& options) {
  std::string text = "arguments:";
  for (const std::string& argument : arguments) text += " " + quoted(argument);
  text += "\noptions as read:\n";
  for (const auto& option : kOptions) {
    text += "  -";
    text += option.name;
    if (option.flag)
      text += options.*(option.flag) ? " true\n" : " false\n";
    else
      text += " " + quoted(options.*(option.text)) + "\n";
  }
  return text;
}

std::string usageText(const std::string& programPath) {
  // A fresh ListenOptions supplies the defaults, so the usage follows a change in the header by
  // itself.
  const ListenOptions defaults;
  std::string text = "Usage of " + programPath + ":\n";
  for (const auto& option : kOptions) {
    text += "  -";
    text += option.name;
    if (option.flag) {
      text += "\n    \t";
      text += option.usage;
      text += "\n";
      continue;
    }
    text += " string\n    \t";
    text += option.usage;
    text += " (default " + quoted(defaults.*(option.text)) + ")\n";
  }
  return text;
}

}  // namespace options
