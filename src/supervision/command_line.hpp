#pragma once
// Command lines for child processes, quoted so that the child's argument parser (the usual
// Windows rules) gives back exactly the arguments given here.
#include <string>
#include <string_view>
#include <vector>

namespace supervision {

std::string quoteWindowsArgument(std::string_view argument);
std::string buildWindowsCommandLine(const std::vector<std::string>& arguments);

// The arguments of a command line as they were written, without the program name before them and
// the blanks after it; the name ends as Windows' own parser ends it: at its closing quote when it
// starts with one, else at the first blank.
std::wstring_view argumentsAfterProgramName(std::wstring_view commandLine);

// The arguments that the usual Windows rules read from what follows the program name: blanks part
// them outside quotes; backslashes are literal unless a quote follows them, when each pair gives one
// and an odd one makes the quote literal; a doubled quote inside quotes is one literal quote.
std::vector<std::wstring> splitWindowsArguments(std::wstring_view arguments);

}  // namespace supervision
