// The installers' helper, shipped beside the program and built from its sources, so that an
// installer asks the program's own rules instead of keeping copies:
//   check-options <option>...   exit 0 when the program takes the line whole, else 2 and why
//   check-origins <list>        exit 0 and the list without its blanks when the program takes it as
//                               -origins, else 2 and the first entry that it refuses
//   run-options [--origins=<list>] [--metricas=<folder>]
//                               the options to write into the start at log-on: the installed ones
//                               with those given in their place; exit 0, or 1 when an upgrade that
//                               names no origins keeps the installed ones; 2 and why when the
//                               program would not take the line whole
//   option-value <name> <option>...
//                               exit 0 and the value that the program takes for -<name>, else 1
//   is-simulator <file>         exit 0 when the file is the terminal simulator, else 1
//   payment-waiting [<program>] exit 0 and the address of each running copy of the program (by
//                               default the one beside this helper) that has a customer at the PIN
//                               pad, else 1
//   end-copies [<program>]      waits, up to 10 minutes, while a running copy of the program has a
//                               customer at the PIN pad, then ends every copy; exit 0 when it ended
//                               one, 3 when it ended them with a customer still there, else 1
//   browser-policies [<origins>] brings Chrome's and Edge's policies to an -origins list; without
//                               one, or with *, takes back what it wrote there, exit 0
//   metrics-folder <folder>     makes the folder of the metrics file, which the tills' users may
//                               modify, exit 0, else 2
// Each answers in one line on standard output, in the system's ANSI code page as the setup
// program reads it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setuphelper/browser_policies.hpp"
#include "setuphelper/browser_policies_win32.hpp"
#include "setuphelper/metrics_folder_win32.hpp"
#include "setuphelper/module_exports.hpp"
#include "setuphelper/option_line.hpp"
#include "setuphelper/run_options.hpp"
#include "setuphelper/running_copies_win32.hpp"
#include "text/windows_path.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace {

constexpr int kYes = 0;
constexpr int kNo = 1;
constexpr int kRefused = 2;
constexpr int kEndedDuringPayment = 3;
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"ZELKA proxy";
// A module larger than this is not a payment library.
constexpr std::uintmax_t kLargestModule = 64 * 1024 * 1024;

using Arguments = std::vector<std::string>;

int answer(int status, const std::string& line) {
  const std::wstring wide = win32::toWide(line);
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string ansi(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size, nullptr, nullptr);
  std::printf("%s\n", ansi.c_str());
  std::fflush(stdout);
  return status;
}

std::optional<std::string> runValue() {
  std::wstring value(32768, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(bytes / sizeof(wchar_t) > 0 ? bytes / sizeof(wchar_t) - 1 : 0);
  return win32::toUtf8(value);
}

std::optional<std::string> afterPrefix(const std::string& argument, std::string_view prefix) {
  if (argument.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return argument.substr(prefix.size());
}

int checkOptions(const Arguments& options) {
  const std::optional<std::string> problem = setuphelper::optionLineProblem(options);
  return problem ? answer(kRefused, *problem) : answer(kYes, "ok");
}

int checkOrigins(const std::string& typed) {
  const std::string list = setuphelper::withoutBlanks(typed);
  const std::optional<std::string> refused = setuphelper::entryNotAnOrigin(list);
  return refused ? answer(kRefused, *refused) : answer(kYes, list);
}

int runOptions(const Arguments& choices) {
  setuphelper::RunChoices chosen;
  for (const std::string& choice : choices) {
    if (auto origins = afterPrefix(choice, "--origins=")) chosen.origins = origins;
    else if (auto folder = afterPrefix(choice, "--metricas=")) chosen.metricsFolder = folder;
    else return answer(kRefused, "run-options takes --origins= and --metricas=, not " + choice);
  }
  const std::optional<std::string> installed = runValue();
  const std::string line = setuphelper::composeRunOptions(installed, chosen);
  // The installer never writes a line that the program would not read whole.
  if (const auto problem = setuphelper::optionLineProblem(setuphelper::argumentsOf(line)))
    return answer(kRefused, "the program does not take the options \"" + line + "\": " + *problem);
  return answer(installed && !chosen.origins ? kNo : kYes, line);
}

int optionValue(const std::string& name, const Arguments& options) {
  const std::optional<std::string> value = setuphelper::optionValue(options, name);
  return value ? answer(kYes, *value) : answer(kNo, "no -" + name);
}

int isSimulator(const std::string& path) {
  const std::filesystem::path file(win32::toWide(path));
  std::error_code unreadable;
  const std::uintmax_t size = std::filesystem::file_size(file, unreadable);
  std::ifstream stream(file, std::ios::binary);
  if (unreadable || size > kLargestModule || !stream) return answer(kNo, path + " cannot be read as a module");
  const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  return setuphelper::isSimulator(bytes) ? answer(kYes, path + " is the terminal simulator")
                                         : answer(kNo, path + " is not the terminal simulator");
}

// The program named, else the one beside this helper.
std::optional<std::wstring> programPath(const Arguments& named) {
  if (!named.empty()) return win32::toWide(named.front());
  const failure::Result<std::wstring> helper = win32::executablePath();
  if (!helper) return std::nullopt;
  const std::string path = win32::toUtf8(*helper);
  const std::string_view folder = std::string_view(path).substr(0, path.size() - text::lastPathComponent(path).size());
  return win32::toWide(std::string(folder) + "proxyzelka.exe");
}

int paymentWaiting(const std::wstring& program) {
  std::string line;
  for (const std::string& url : setuphelper::operationsAtThePinPad(program)) line += (line.empty() ? "" : " ") + url;
  return line.empty() ? answer(kNo, "none") : answer(kYes, line);
}

int endCopies(const std::wstring& program) {
  const setuphelper::EndedCopies ended = setuphelper::endRunningCopies(program);
  if (ended.ended == 0) return answer(kNo, ended.line);
  return answer(ended.duringPayment ? kEndedDuringPayment : kYes, ended.line);
}

int onProgram(const Arguments& named, int (*verb)(const std::wstring&)) {
  const std::optional<std::wstring> program = named.size() <= 1 ? programPath(named) : std::nullopt;
  return program ? verb(*program) : answer(kRefused, "the program's path is not known: name it");
}

int usage() {
  return answer(kRefused,
                "usage: proxyzelka-setup-helper check-options <option>... | check-origins <list> | run-options "
                "[--origins=<list>] [--metricas=<folder>] | option-value <name> <option>... | is-simulator <file> | "
                "payment-waiting [<program>] | end-copies [<program>] | browser-policies [<origins>] | "
                "metrics-folder <folder>");
}

int metricsFolder(const std::string& folder) {
  const failure::Result<void> prepared = setuphelper::prepareMetricsFolder(win32::toWide(folder));
  return prepared ? answer(kYes, "the metrics folder " + folder + " is there, and the users may modify it")
                  : answer(kRefused, prepared.failure().text);
}

}  // namespace

int main() {
  const Arguments arguments = win32::commandLineArguments();
  const std::string verb = arguments.size() > 1 ? arguments[1] : "";
  const Arguments rest(arguments.begin() + std::min<std::size_t>(arguments.size(), 2), arguments.end());
  if (verb == "check-options") return checkOptions(rest);
  if (verb == "check-origins" && rest.size() <= 1) return checkOrigins(rest.empty() ? "" : rest[0]);
  if (verb == "run-options") return runOptions(rest);
  if (verb == "option-value" && !rest.empty()) return optionValue(rest[0], {rest.begin() + 1, rest.end()});
  if (verb == "is-simulator" && rest.size() == 1) return isSimulator(rest[0]);
  if (verb == "payment-waiting") return onProgram(rest, paymentWaiting);
  if (verb == "end-copies") return onProgram(rest, endCopies);
  if (verb == "browser-policies" && rest.size() <= 1)
    return answer(kYes, setuphelper::applyBrowserPolicies(setuphelper::policyOrigins(rest.empty() ? "" : rest[0])));
  if (verb == "metrics-folder" && rest.size() == 1) return metricsFolder(rest[0]);
  return usage();
}
