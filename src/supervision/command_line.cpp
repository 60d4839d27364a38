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

std::vector<std::wstring> splitWindowsArguments(std::wstring_view arguments) {
  std::vector<std::wstring> split;
  std::wstring current;
  bool inArgument = false;
  bool quoted = false;
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const wchar_t c = arguments[i];
    if (c == L'\\') {
      ++backslashes;
      inArgument = true;
      continue;
    }
    if (c == L'"') {
      current.append(backslashes / 2, L'\\');
      const bool escaped = backslashes % 2 == 1;
      backslashes = 0;
      inArgument = true;
      if (escaped) {
        current += L'"';
      } else if (quoted && i + 1 < arguments.size() && arguments[i + 1] == L'"') {
        current += L'"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    current.append(backslashes, L'\\');
    backslashes = 0;
    if ((c == L' ' || c == L'\t') && !quoted) {
      if (inArgument) split.push_back(std::move(current));
      current.clear();
      inArgument = false;
      continue;
    }
    current += c;
    inArgument = true;
  }
  current.append(backslashes, L'\\');
  if (inArgument) split.push_back(std::move(current));
  return split;
}

}  // namespace supervision
