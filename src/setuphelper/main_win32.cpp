// The installers' helper, shipped beside the program and built from its sources, so that an
// installer asks the program's own rules instead of keeping copies:
//   check-options <option>...   exit 0 when the program takes the line whole, else 2, and one line
//   end-copies                  ends every running copy of the program beside this helper, exit 0
//   browser-policies [<origins>] brings Chrome's and Edge's policies to an -origins list; without
//                               one, or with *, takes back what it wrote there, exit 0
// Each answers in one line on standard output.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "setuphelper/browser_policies.hpp"
#include "setuphelper/browser_policies_win32.hpp"
#include "setuphelper/option_line.hpp"
#include "text/windows_path.hpp"
#include "win32/handles.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 2;
constexpr wchar_t kProgramName[] = L"proxyzelka.exe";
// A supervisor may start its copy again between a snapshot and the end of the copy.
constexpr int kEndRounds = 10;
constexpr DWORD kEndWaitMs = 30000;
// What the ended copies exit with, as taskkill /F ends a process.
constexpr UINT kEndedExitCode = 1;

int answer(int status, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return status;
}

int checkOptions(const std::vector<std::string>& options) {
  const std::optional<std::string> problem = setuphelper::optionLineProblem(options);
  return problem ? answer(kRefused, *problem) : answer(kDone, "ok");
}

std::wstring programBesideHelper() {
  const failure::Result<std::wstring> helper = win32::executablePath();
  if (!helper) return {};
  const std::string utf8 = win32::toUtf8(*helper);
  const std::size_t nameLength = text::lastPathComponent(utf8).size();
  return win32::toWide(std::string_view(utf8).substr(0, utf8.size() - nameLength)) + kProgramName;
}

// The one path of a file, whatever path names it (short names, another drive letter for the same
// folder, links), as the system opens it; empty when it cannot be opened.
std::wstring finalPath(const std::wstring& path) {
  const win32::UniqueFileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return {};
  std::wstring final(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()), 0);
  if (length == 0 || length >= final.size()) return {};
  final.resize(length);
  return final;
}

bool isImage(HANDLE process, const std::wstring& program) {
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &length)) return false;
  path.resize(length);
  const std::wstring image = finalPath(path);
  return !image.empty() && ::CompareStringOrdinal(image.data(), static_cast<int>(image.size()), program.data(),
                                                  static_cast<int>(program.size()), TRUE) == CSTR_EQUAL;
}

// Ends the copies of program that one snapshot shows; how many it ended.
int endCopiesOnce(const std::wstring& program) {
  win32::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int ended = 0;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (::CompareStringOrdinal(entry.szExeFile, -1, kProgramName, -1, TRUE) != CSTR_EQUAL) continue;
    win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                              FALSE, entry.th32ProcessID));
    if (!process || !isImage(process.get(), program)) continue;
    if (::TerminateProcess(process.get(), kEndedExitCode)) {
      ::WaitForSingleObject(process.get(), kEndWaitMs);
      ++ended;
    }
  }
  return ended;
}

int endCopies() {
  const std::wstring program = finalPath(programBesideHelper());
  if (program.empty()) return answer(kDone, "ended 0 processes: no program beside the helper");
  int ended = 0;
  for (int round = 0; round < kEndRounds; ++round) {
    const int thisRound = endCopiesOnce(program);
    if (thisRound == 0) return answer(kDone, "ended " + std::to_string(ended) + " processes of " + win32::toUtf8(program));
    ended += thisRound;
  }
  return answer(kRefused, "copies of " + win32::toUtf8(program) + " keep starting again");
}

}  // namespace

int main() {
  const std::vector<std::string> arguments = win32::commandLineArguments();
  const std::string verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "check-options") return checkOptions({arguments.begin() + 2, arguments.end()});
  if (verb == "end-copies" && arguments.size() == 2) return endCopies();
  if (verb == "browser-policies" && arguments.size() <= 3)
    return answer(kDone, setuphelper::applyBrowserPolicies(setuphelper::policyOrigins(arguments.size() == 3 ? arguments[2] : "")));
  return answer(kRefused, "usage: proxyzelka-setup-helper check-options <option>... | end-copies | browser-policies [<origins>]");
}
