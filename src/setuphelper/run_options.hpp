#pragma once
// The options that an installer writes into the start at log-on, read and composed by the program's
// own option rules: an upgrade keeps what a technician wrote there, as it is written, and changes
// only the options that it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setuphelper {

// One argument of a command line, as the program receives it and as the line writes it (quotes and all).
struct WrittenArgument {
  std::string text;
  std::string written;
};

// The arguments of a command line after the program's name, split as a Windows program splits them:
// blanks between arguments, double quotes around blanks, backslashes before a quote.
std::vector<WrittenArgument> splitWritten(std::string_view line);

// The same arguments as the program receives them.
std::vector<std::string> argumentsOf(std::string_view line);

// An option as the program reads it from its arguments: its name without hyphens, its value (none
// for a switch without "=", or for an option whose value is missing), and which arguments it takes.
struct OptionSpan {
  std::string name;
  std::optional<std::string> value;
  std::size_t first = 0;
  std::size_t count = 1;
};

// The options at the start of the arguments; like the program, it stops at the first argument that
// is not an option and at "--".
std::vector<OptionSpan> optionSpans(const std::vector<std::string>& arguments);

// The value the program takes for an option (the last one given counts); nothing when it is not given.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view name);

// What follows the program's path in the start at log-on, whatever a technician wrote there: the
// path in quotes, or unquoted up to the program's file name.
std::string installedOptions(std::string_view runValue);

// What the installer is told to change.
struct RunChoices {
  std::optional<std::string> origins;        // the -origins list, checked and without blanks
  std::optional<std::string> metricsFolder;  // empty: no metrics file
};

// The options to write: those installed (runValue, as the registry holds it; nothing on a first
// install) with the given origins and metrics folder in place of theirs. A first install names the
// origins (none unless given) and starts the program with -reiniciar; an upgrade keeps -reiniciar,
// or keeps it away when a technician removed it.
std::string composeRunOptions(const std::optional<std::string>& runValue, const RunChoices& choices);

}  // namespace setuphelper
