#pragma once
// Command lines for child processes, quoted so that the child's argument parser (the usual
// Windows rules) gives back exactly the arguments given here.
#include <string>
#include <string_view>
#include <vector>

namespace supervision {

std::string quoteWindowsArgument(std::string_view argument);
std::string buildWindowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace supervision
