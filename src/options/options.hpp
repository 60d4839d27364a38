#pragma once
// The command line: -ip, -metricas, -origins and -port, each with one or two hyphens and the value after "="
// or as the next argument, and -reiniciar, which takes no value (or true or false after "=").
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/request_guard.hpp"

namespace options {

// Where the service listens and which web pages it serves; the defaults stand here and nowhere else.
struct ListenOptions {
  std::string ip = "127.0.0.1";
  std::string origins = "*";
  std::string port = "2704";
  http::OriginPolicy originPolicy;  // origins, parsed
  bool restart = false;  // the serving copy is started again after a crash
  std::string metricsFolder;  // empty: no metrics file
};

struct HelpRequested {};

struct OptionError {
  std::string message;
};

using ParsedOptions = std::variant<ListenOptions, HelpRequested, OptionError>;

// Whether an option of that name (without its hyphens) takes a value, after "=" or as the next
// argument; false for a switch and for a name that is not an option.
bool takesValue(std::string_view name);

// arguments are those after the program's name.
ParsedOptions parseArguments(const std::vector<std::string>& arguments);

// The command line as given and the options as read from it, for a technician: the arguments
// after the program's name, each quoted, then each option with its value, one a line.
std::string optionsText(const std::vector<std::string>& arguments, const ListenOptions& options);

// "Usage of <program>:" and two lines for each option, its usage text and default.
std::string usageText(const std::string& programPath);

}  // namespace options
