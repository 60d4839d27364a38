#pragma once
// The command line: -ip and -port, each with one or two hyphens and the value after "=" or as the
// next argument.
#include <string>
#include <variant>
#include <vector>

namespace api {

struct ListenOptions {
  std::string ip = "127.0.0.1";
  std::string port = "2704";
};

struct HelpRequested {};

struct OptionError {
  std::string message;
};

using ParsedOptions = std::variant<ListenOptions, HelpRequested, OptionError>;

// arguments are those after the program's name.
ParsedOptions parseArguments(const std::vector<std::string>& arguments);

std::string usageText(const std::string& programPath);

// Reads the options into ip and port. A help request ends the process with status 0 and a bad
// option with status 2, after writing to standard error.
void parseOptions(const std::vector<std::string>& commandLine);

}  // namespace api
