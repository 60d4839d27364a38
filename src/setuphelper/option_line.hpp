#pragma once
// Whether an option line is one that the program takes whole, for the installers that write it
// into the start at log-on: they ask here instead of keeping rules of their own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setuphelper {

// Nothing when the program reads every argument as an option with its value; else why not, in one
// line. The program stops reading at the first argument that is not an option and starts without
// the rest, which a written command line must never leave to chance.
std::optional<std::string> optionLineProblem(const std::vector<std::string>& arguments);

// A list of origins as typed, without its blanks: the start at log-on needs it in one argument.
std::string withoutBlanks(std::string_view list);

// Nothing when the program takes the -origins list; else the first of its entries that it refuses.
std::optional<std::string> entryNotAnOrigin(std::string_view list);

}  // namespace setuphelper
