// Test tool: starts a program with a changed environment and standard streams in files, waits for
// it and reports its full 32-bit exit code, which the Unix side of Wine cannot see.
//   launch [--env NAME=VALUE] [--unset NAME] [--cwd DIR] [--stdout FILE] [--stderr FILE]
//          [--status FILE] [--pid FILE] [--wait-job] -- PROGRAM [ARGUMENT...]
// --pid writes the program's process id; --wait-job stays until every process that the program
// started has ended too, so that they are not killed with the launcher's job.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "supervision/command_line.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace {

struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

std::map<std::wstring, std::wstring, NameLess> currentEnvironment() {
  std::map<std::wstring, std::wstring, NameLess> variables;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    auto equals = text.find(L'=', 1);
    if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  ::FreeEnvironmentStringsW(block);
  return variables;
}

win32::UniqueFileHandle inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return win32::UniqueFileHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void writeNumberFile(const std::wstring& path, unsigned long number) {
  FILE* file = _wfopen(path.c_str(), L"w");
  if (file == nullptr) return;
  std::fprintf(file, "%lu\n", number);
  std::fclose(file);
}

void waitForEmptyJob(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  while (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) &&
         accounting.ActiveProcesses > 0)
    ::Sleep(50);
}

// Under Wine a new process now and then dies while Wine itself sets it up, before any of its code
// runs; CreateProcess then fails with ERROR_INTERNAL_ERROR. Only that failure is tried again.
bool startSuspended(std::wstring& commandLine, std::wstring& environmentBlock, const std::wstring& directory,
                    STARTUPINFOW& startup, PROCESS_INFORMATION& started) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environmentBlock.data(),
                         directory.empty() ? nullptr : directory.c_str(), &startup, &started))
      return true;
    DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts) {
      ::SetLastError(error);
      return false;
    }
    std::fprintf(stderr, "launch: CreateProcess failed: %lu; starting again\n", error);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  auto environment = currentEnvironment();
  std::wstring directory, stdoutPath, stderrPath, statusPath, pidPath;
  bool waitJob = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring option = argv[i];
    if (option == L"--") break;
    if (option == L"--wait-job") {
      waitJob = true;
      continue;
    }
    if (i + 1 >= argc) return 125;
    std::wstring value = argv[++i];
    if (option == L"--env") {
      auto equals = value.find(L'=');
      environment[value.substr(0, equals)] = equals == std::wstring::npos ? L"" : value.substr(equals + 1);
    } else if (option == L"--unset") {
      environment.erase(value);
    } else if (option == L"--cwd") {
      directory = value;
    } else if (option == L"--stdout") {
      stdoutPath = value;
    } else if (option == L"--stderr") {
      stderrPath = value;
    } else if (option == L"--status") {
      statusPath = value;
    } else if (option == L"--pid") {
      pidPath = value;
    } else {
      return 125;
    }
  }
  if (++i >= argc) return 125;

  std::vector<std::string> arguments;
  for (; i < argc; ++i) arguments.push_back(win32::toUtf8(argv[i]));
  std::wstring commandLine = win32::toWide(supervision::buildWindowsCommandLine(arguments));

  std::wstring block;
  for (const auto& [name, value] : environment) block += name + L"=" + value + L'\0';
  block += L'\0';

  const win32::UniqueFileHandle input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const win32::UniqueFileHandle output =
      stdoutPath.empty() ? win32::UniqueFileHandle() : inheritableFile(stdoutPath, GENERIC_WRITE, CREATE_ALWAYS);
  const win32::UniqueFileHandle errors =
      stderrPath.empty() ? win32::UniqueFileHandle() : inheritableFile(stderrPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input ? input.get() : nullptr;
  startup.hStdOutput = output ? output.get() : ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = errors ? errors.get() : ::GetStdHandle(STD_ERROR_HANDLE);
  // Whatever the program starts dies with this launcher, so a test that stops it leaves nothing behind.
  win32::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION started{};
  if (!startSuspended(commandLine, block, directory, startup, started)) {
    std::fprintf(stderr, "launch: CreateProcess failed: %lu\n", ::GetLastError());
    return 126;
  }
  win32::UniqueHandle process(started.hProcess), thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    // Outside the job it would outlive this launcher and disturb the tests after it.
    std::fprintf(stderr, "launch: AssignProcessToJobObject failed: %lu\n", ::GetLastError());
    ::TerminateProcess(process.get(), 125);
    return 126;
  }
  ::ResumeThread(thread.get());
  if (!pidPath.empty()) writeNumberFile(pidPath, started.dwProcessId);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  if (!statusPath.empty()) writeNumberFile(statusPath, code);
  if (waitJob) waitForEmptyJob(job.get());
  return static_cast<int>(code);
}
