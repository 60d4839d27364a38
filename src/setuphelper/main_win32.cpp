// The installers' helper, shipped beside the program and built from its sources, so that an
// installer asks the program's own rules instead of keeping copies:
//   check-options <option>...    exit 0 when the program takes the line whole, else 2
//   end-copies                   waits while a running copy of the program beside this helper has a
//                                customer at the PIN pad, then ends every copy, exit 0
//   browser-policies [<origins>] brings Chrome's and Edge's policies to an -origins list; without
//                                one, or with *, takes back what it wrote there, exit 0
//   metrics-folder <folder>      makes the folder of the metrics file, which the tills' users may
//                                modify, exit 0, else 2
// Each answers in one line on standard output.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "setuphelper/browser_policies.hpp"
#include "setuphelper/browser_policies_win32.hpp"
#include "setuphelper/metrics_folder_win32.hpp"
#include "setuphelper/option_line.hpp"
#include "setuphelper/running_copies_win32.hpp"
#include "text/windows_path.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 2;

int answer(int status, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return status;
}

int checkOptions(const std::vector<std::string>& options) {
  const std::optional<std::string> problem = setuphelper::optionLineProblem(options);
  return problem ? answer(kRefused, *problem) : answer(kDone, "ok");
}

int endCopies() {
  const failure::Result<std::wstring> helper = win32::executablePath();
  if (!helper) return answer(kRefused, "the helper's own path cannot be read: " + helper.failure().text);
  const std::string path = win32::toUtf8(*helper);
  const std::string_view folder = std::string_view(path).substr(0, path.size() - text::lastPathComponent(path).size());
  return answer(kDone, setuphelper::endRunningCopies(win32::toWide(std::string(folder) + "proxyzelka.exe")));
}

int metricsFolder(const std::string& folder) {
  const failure::Result<void> prepared = setuphelper::prepareMetricsFolder(win32::toWide(folder));
  return prepared ? answer(kDone, "the metrics folder " + folder + " is there, and the users may modify it")
                  : answer(kRefused, prepared.failure().text);
}

}  // namespace

int main() {
  const std::vector<std::string> arguments = win32::commandLineArguments();
  const std::string verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "check-options") return checkOptions({arguments.begin() + 2, arguments.end()});
  if (verb == "end-copies" && arguments.size() == 2) return endCopies();
  if (verb == "browser-policies" && arguments.size() <= 3)
    return answer(kDone, setuphelper::applyBrowserPolicies(
                             setuphelper::policyOrigins(arguments.size() == 3 ? arguments[2] : "")));
  if (verb == "metrics-folder" && arguments.size() == 3) return metricsFolder(arguments[2]);
  return answer(kRefused,
                "usage: proxyzelka-setup-helper check-options <option>... | end-copies | "
                "browser-policies [<origins>] | metrics-folder <folder>");
}
