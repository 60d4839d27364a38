#include "setuphelper/option_line.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "http/request_guard.hpp"
#include "options/options.hpp"

namespace setuphelper {

std::optional<std::string> optionLineProblem(const std::vector<std::string>& arguments) {
  const options::ParsedOptions parsed = options::parseArguments(arguments);
  if (const auto* error = std::get_if<options::OptionError>(&parsed)) return error->message;
  // A quote is in no folder's name: one there comes of a backslash before a closing quote, which
  // made the quote part of the value and the program's file could never be written.
  if (std::holds_alternative<options::HelpRequested>(parsed)) return "-h asks for the usage, not an option to start with";
  if (const std::string& folder = std::get<options::ListenOptions>(parsed).metricsFolder;
      folder.find('"') != std::string::npos)
    return "-metricas \"" + folder + "\" is not a folder: a backslash before a closing quote keeps the quote";
  // The parser reaches a -h put after the line only when it has read every argument before it.
  std::vector<std::string> withHelpAfter = arguments;
  withHelpAfter.push_back("-h");
  if (!std::holds_alternative<options::HelpRequested>(options::parseArguments(withHelpAfter)))
    return "an argument that is not an option ends the options there: the rest would be left out";
  return std::nullopt;
}

std::string withoutBlanks(std::string_view list) {
  std::string kept;
  std::copy_if(list.begin(), list.end(), std::back_inserter(kept), [](char c) { return c != ' ' && c != '\t'; });
  return kept;
}

std::optional<std::string> entryNotAnOrigin(std::string_view list) {
  std::string problem;
  if (http::parseOriginPolicy(list, problem)) return std::nullopt;
  // The list is refused: the entry to name is the first that the program refuses alone, or * among others.
  for (std::string_view rest = list; !rest.empty();) {
    const std::string_view entry = rest.substr(0, std::min(rest.find(','), rest.size()));
    rest.remove_prefix(std::min(entry.size() + 1, rest.size()));
    if (entry == "*" || !http::parseOriginPolicy(entry, problem)) return std::string(entry);
  }
  return std::string(list);
}

}  // namespace setuphelper
