#include "supervision/command_line.hpp"

#include <algorithm>

namespace supervision {

std::string quoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string buildWindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(argument);
  }
  return line;
}

std::wstring_view argumentsAfterProgramName(std::wstring_view commandLine) {
  constexpr std::wstring_view kBlanks = L" \t";
  std::size_t nameEnd = 0;
  if (commandLine.starts_with(L'"')) {
    // No escapes in a program name: the next quote closes it.
    const std::size_t closingQuote = commandLine.find(L'"', 1);
    nameEnd = closingQuote == std::wstring_view::npos ? commandLine.size() : closingQuote + 1;
  } else {
    nameEnd = std::min(commandLine.find_first_of(kBlanks), commandLine.size());
  }
  const std::size_t argumentsStart = commandLine.find_first_not_of(kBlanks, nameEnd);
  return argumentsStart == std::wstring_view::npos ? std::wstring_view() : commandLine.substr(argumentsStart);
}

}  // namespace supervision
