#pragma once
// Whether an option line is one that the program takes whole, for the installers that write it
// into the start at log-on: they ask here instead of keeping rules of their own.
#include <optional>
#include <string>
#include <vector>

namespace setuphelper {

// Nothing when the program reads every argument as an option with its value; else why not, in one
// line. The program stops reading at the first argument that is not an option and starts without
// the rest, which a written command line must never leave to chance.
std::optional<std::string> optionLineProblem(const std::vector<std::string>& arguments);

}  // namespace setuphelper
