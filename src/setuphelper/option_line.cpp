#include "setuphelper/option_line.hpp"

#include <variant>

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

}  // namespace setuphelper
