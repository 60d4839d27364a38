#include "setuphelper/run_options.hpp"

#include <algorithm>

#include "options/options.hpp"
#include "text/ascii.hpp"

namespace setuphelper {
namespace {

constexpr std::string_view kProgramName = "proxyzelka.exe";
constexpr std::string_view kBlanks = " \t";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One argument from the start of line, which starts with no blank; line keeps the rest.
WrittenArgument nextArgument(std::string_view& line) {
  WrittenArgument argument;
  bool quoted = false;
  std::size_t at = 0;
  while (at < line.size() && (quoted || !isBlank(line[at]))) {
    const std::size_t slashes = std::min(line.find_first_not_of('\\', at), line.size()) - at;
    if (slashes > 0 && at + slashes < line.size() && line[at + slashes] == '"') {
      argument.text.append(slashes / 2, '\\');
      at += slashes;
      if (slashes % 2 == 1) argument.text += line[at++];
      continue;
    }
    if (slashes > 0) {
      argument.text.append(slashes, '\\');
      at += slashes;
    } else if (line[at] != '"') {
      argument.text += line[at++];
    } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
      argument.text += '"';
      at += 2;
    } else {
      quoted = !quoted;
      ++at;
    }
  }
  argument.written = std::string(line.substr(0, at));
  line.remove_prefix(at);
  return argument;
}

// The line without the option of that name, each other argument as it was written.
std::string withoutOption(std::string_view line, std::string_view name) {
  const std::vector<WrittenArgument> arguments = splitWritten(line);
  std::vector<bool> dropped(arguments.size(), false);
  for (const OptionSpan& span : optionSpans(argumentsOf(line)))
    if (span.name == name) std::fill_n(dropped.begin() + static_cast<std::ptrdiff_t>(span.first), span.count, true);
  std::string kept;
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (!dropped[i]) kept += (kept.empty() ? "" : " ") + arguments[i].written;
  return kept;
}

std::string appended(std::string line, std::string_view option) {
  return line.empty() ? std::string(option) : line + " " + std::string(option);
}

}  // namespace

std::vector<WrittenArgument> splitWritten(std::string_view line) {
  std::vector<WrittenArgument> arguments;
  for (line = trimmed(line); !line.empty(); line = trimmed(line)) arguments.push_back(nextArgument(line));
  return arguments;
}

std::vector<std::string> argumentsOf(std::string_view line) {
  std::vector<std::string> texts;
  for (WrittenArgument& argument : splitWritten(line)) texts.push_back(std::move(argument.text));
  return texts;
}

std::vector<OptionSpan> optionSpans(const std::vector<std::string>& arguments) {
  std::vector<OptionSpan> spans;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name(arguments[i]);
    if (name.size() < 2 || name[0] != '-' || name == "--") break;
    name.remove_prefix(name.substr(0, 2) == "--" ? 2 : 1);
    OptionSpan span{std::string(name), std::nullopt, i, 1};
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      span.name = std::string(name.substr(0, equals));
      span.value = std::string(name.substr(equals + 1));
    } else if (options::takesValue(name) && i + 1 < arguments.size()) {
      span.value = arguments[++i];
      span.count = 2;
    }
    spans.push_back(std::move(span));
  }
  return spans;
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view name) {
  std::optional<std::string> value;
  for (const OptionSpan& span : optionSpans(arguments))
    if (span.name == name && span.value) value = span.value;
  return value;
}

std::string installedOptions(std::string_view runValue) {
  runValue = trimmed(runValue);
  std::size_t pathEnd = 0;
  if (!runValue.empty() && runValue[0] == '"') {
    pathEnd = std::min(runValue.find('"', 1), runValue.size() - 1) + 1;
  } else {
    const std::string lowered = text::asciiLowered(runValue);
    const std::size_t name = lowered.find(kProgramName);
    if (name == std::string::npos) return {};
    pathEnd = name + kProgramName.size();
  }
  return std::string(trimmed(runValue.substr(pathEnd)));
}

std::string composeRunOptions(const std::optional<std::string>& runValue, const RunChoices& choices) {
  std::string line = runValue ? installedOptions(*runValue) : "";
  if (choices.origins || !runValue) {
    line = appended(withoutOption(line, "origins"), "-origins=" + choices.origins.value_or(""));
    if (!runValue) line = appended(line, "-reiniciar");
  }
  if (choices.metricsFolder) {
    std::string folder = *choices.metricsFolder;
    // Before the closing quote a final backslash would escape it.
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    line = withoutOption(line, "metricas");
    if (!folder.empty()) line = appended(line, "-metricas \"" + folder + "\"");
  }
  return line;
}

}  // namespace setuphelper
