#include "win32/supervision.hpp"

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "shell/commandline.hpp"
#include "win32/error.hpp"
#include "win32/fault_report.hpp"
#include "win32/handle.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace win32 {
namespace {

constexpr DWORD kReadPieceBytes = 4096;

shell::SupervisionFailed failure(const std::string& what, DWORD code) { return {what + ": " + systemMessage(code)}; }

bool executablePath(std::wstring& path, DWORD& error) {
  path.assign(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      error = ::GetLastError();
      return false;
    }
    if (length < path.size()) {
      path.resize(length);
      return true;
    }
    path.resize(path.size() * 2);
  }
}

// The child's copy of one of our standard handles; empty when we have none to give.
UniqueHandle inheritableCopy(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return UniqueHandle();
  return UniqueHandle(copy);
}

// Shared with the watcher thread, which may outlive the step when waiting fails.
struct WatchedStream {
  UniqueHandle stream;
  std::optional<std::string> crashText;
};

void watchStream(const std::shared_ptr<WatchedStream>& watch) {
  auto read = [stream = watch->stream.get()](std::string& piece) {
    piece.resize(kReadPieceBytes);
    DWORD got = 0;
    if (!::ReadFile(stream, piece.data(), kReadPieceBytes, &got, nullptr)) return false;
    piece.resize(got);
    return true;
  };
  watch->crashText = shell::watchErrorStream(read, platform::writeStderr, std::chrono::steady_clock::now);
}

BOOL WINAPI dropConsoleInterrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

shell::SupervisionOutcome superviseChild() {
  std::wstring program;
  DWORD error = 0;
  if (!executablePath(program, error)) return failure("executable path", error);

  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return failure("pipe", ::GetLastError());
  auto watch = std::make_shared<WatchedStream>();
  watch->stream.reset(readEnd);
  UniqueHandle writer(writeEnd);
  if (!::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) return failure("pipe", ::GetLastError());
  std::thread watcher(watchStream, watch);

  std::vector<std::string> arguments = commandLineArguments();
  if (arguments.empty()) arguments.emplace_back();
  arguments.front() = toUtf8(program);
  std::wstring commandLine = toWide(shell::buildWindowsCommandLine(arguments));

  UniqueHandle input = inheritableCopy(STD_INPUT_HANDLE);
  UniqueHandle output = inheritableCopy(STD_OUTPUT_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = writer.get();
  // The child inherits our environment, which from here on holds the marker (replacing any
  // variable of that name in another letter case), and our current directory.
  ::SetEnvironmentVariableW(toWide(shell::kSupervisionVariable).c_str(), toWide(shell::kSupervisionValue).c_str());
  PROCESS_INFORMATION started{};
  BOOL created = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &started);
  error = ::GetLastError();
  // From here the child holds the only write end, so the stream ends when the child does.
  writer.reset();
  input.reset();
  output.reset();
  if (!created) {
    watcher.join();
    return failure("start " + toUtf8(program), error);
  }
  UniqueHandle child(started.hProcess);
  UniqueHandle childThread(started.hThread);

  ::SetConsoleCtrlHandler(dropConsoleInterrupt, TRUE);
  if (::WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0) {
    error = ::GetLastError();
    // The child may still be writing: the stream stays with the watcher until the process ends.
    watcher.detach();
    return failure("wait", error);
  }
  watcher.join();
  ::SetConsoleCtrlHandler(dropConsoleInterrupt, FALSE);
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(child.get(), &exitCode)) return failure("exit code", ::GetLastError());
  return shell::judgeChildEnd(exitCode, watch->crashText);
}

}  // namespace

shell::SupervisionOutcome supervisionStep() {
  installCrashReport();
  auto removeVariable = [](std::string_view name) { ::SetEnvironmentVariableW(toWide(name).c_str(), nullptr); };
  if (shell::takeSupervisedRole(environmentVariable, removeVariable)) return shell::SupervisedRole{};
  return superviseChild();
}

}  // namespace win32
