#include "supervision/supervision_win32.hpp"

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "supervision/command_line.hpp"
#include "supervision/fault_report_win32.hpp"
#include "supervision/restart.hpp"
#include "win32/error.hpp"
#include "win32/handles.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"
#include "win32/thread.hpp"

namespace supervision {
namespace {

constexpr DWORD kReadPieceBytes = 4096;
constexpr DWORD kDrainMilliseconds = 1000;
constexpr DWORD kCancelRetryMilliseconds = 50;

SupervisionFailed failure(const std::string& what, const failure::Failure& why) { return {what + ": " + why.text}; }
SupervisionFailed failure(const std::string& what, DWORD code) { return failure(what, win32::failureOf(code)); }

// The child's copy of one of our standard handles; empty when we have none to give.
win32::UniqueHandle inheritableCopy(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return win32::UniqueHandle();
  return win32::UniqueHandle(copy);
}

// Shared with the watcher thread, which may outlive the step when waiting fails.
struct WatchedStream {
  win32::UniqueHandle stream;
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
  watch->crashText = watchErrorStream(read, platform::writeStderr, std::chrono::steady_clock::now);
}

// Once the child has ended, what it wrote is all in the pipe and read in moments; yet the stream
// need not end, since a process the child started (a terminal library's companion program) keeps
// the write end it inherited for as long as it runs. The watcher's read is then cancelled.
void endWatcher(HANDLE watcher) {
  if (::WaitForSingleObject(watcher, kDrainMilliseconds) == WAIT_OBJECT_0) return;
  do ::CancelSynchronousIo(watcher);
  while (::WaitForSingleObject(watcher, kCancelRetryMilliseconds) == WAIT_TIMEOUT);
}

BOOL WINAPI dropConsoleInterrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

void setVariable(std::string_view name, const std::string& value) {
  ::SetEnvironmentVariableW(win32::toWide(name).c_str(), win32::toWide(value).c_str());
}
void removeVariable(std::string_view name) { ::SetEnvironmentVariableW(win32::toWide(name).c_str(), nullptr); }

using RunEnd = std::variant<ChildEnd, SupervisionFailed>;

// Starts one serving copy with the command line, passes its error stream on, waits for it and
// judges its end; a crash's text has then already been passed on to standard error.
RunEnd runChild(const std::wstring& program, std::wstring commandLine) {
  auto watch = std::make_shared<WatchedStream>();
  win32::UniqueHandle writer;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(watch->stream.put(), writer.put(), &inheritable, 0)) return failure("pipe", ::GetLastError());
  if (!::SetHandleInformation(watch->stream.get(), HANDLE_FLAG_INHERIT, 0)) return failure("pipe", ::GetLastError());
  // A thread with a handle, not a detached one: endWatcher cancels its read.
  const failure::Result<win32::UniqueHandle> watcher = win32::startThread([watch] { watchStream(watch); }, 0);
  if (!watcher) return failure("watcher thread", watcher.failure());

  win32::UniqueHandle input = inheritableCopy(STD_INPUT_HANDLE);
  win32::UniqueHandle output = inheritableCopy(STD_OUTPUT_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION started{};
  BOOL created = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &started);
  DWORD error = ::GetLastError();
  // From here the child holds the only write end, so the stream ends when the child does.
  writer.reset();
  input.reset();
  output.reset();
  if (!created) {
    ::WaitForSingleObject(watcher->get(), INFINITE);
    return failure("start " + win32::toUtf8(program), error);
  }
  win32::UniqueHandle child(started.hProcess);
  win32::UniqueHandle childThread(started.hThread);

  ::SetConsoleCtrlHandler(dropConsoleInterrupt, TRUE);
  if (::WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0) {
    error = ::GetLastError();
    // The child may still be writing: the stream stays with the watcher until the process ends.
    return failure("wait", error);
  }
  endWatcher(watcher->get());
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(child.get(), &exitCode)) return failure("exit code", ::GetLastError());
  ChildEnd end = judgeChildEnd(exitCode, watch->crashText);
  if (const auto* crashed = std::get_if<ChildCrashed>(&end)) platform::writeStderr(crashed->crashText);
  return end;
}

SupervisionOutcome asOutcome(const ChildEnd& end) {
  return std::visit([](const auto& value) -> SupervisionOutcome { return value; }, end);
}

SupervisionOutcome superviseChildren(const ChildEndHandler& onChildEnd) {
  const failure::Result<std::wstring> executable = win32::executablePath();
  if (!executable) return failure("executable path", executable.failure());
  const std::wstring& program = *executable;

  // Our arguments go on as they came, behind the executable's full path, for the child to parse: parsing
  // them here (CommandLineToArgvW) would load shell32, which this process has no other use for.
  std::wstring commandLine = win32::toWide(quoteWindowsArgument(win32::toUtf8(program)));
  const std::wstring_view arguments = argumentsAfterProgramName(::GetCommandLineW());
  if (!arguments.empty()) commandLine.append(L" ").append(arguments);

  // The child inherits our environment, which from here on holds the marker (replacing any
  // variable of that name in another letter case), and our current directory. The first child is
  // told of no restart, whatever our own environment held.
  setVariable(kSupervisionVariable, std::string(kSupervisionValue));
  removeVariable(kRestartHistoryVariable);
  for (;;) {
    const RunEnd run = runChild(program, commandLine);
    if (const auto* failed = std::get_if<SupervisionFailed>(&run)) return *failed;
    const ChildEnd& end = std::get<ChildEnd>(run);
    const std::optional<StartAgain> again = onChildEnd(end);
    if (!again) {
      ::SetConsoleCtrlHandler(dropConsoleInterrupt, FALSE);
      return asOutcome(end);
    }
    // Interrupts are still dropped through the pause: the step goes on until the last copy has ended.
    ::Sleep(static_cast<DWORD>(again->pause.count()));
    setVariable(kRestartHistoryVariable, encodeRestartHistory(again->history));
  }
}

}  // namespace

SupervisionOutcome supervisionStep(ProcessEnd end, const ChildEndHandler& onChildEnd) {
  installCrashReport(end);
  if (takeSupervisedRole(win32::environmentVariable, removeVariable))
    return SupervisedRole{takeRestartHistory(win32::environmentVariable, removeVariable)};
  return superviseChildren(onChildEnd);
}

std::vector<std::string> ownArguments() {
  std::vector<std::string> arguments;
  for (const std::wstring& argument : splitWindowsArguments(argumentsAfterProgramName(::GetCommandLineW())))
    arguments.push_back(win32::toUtf8(argument));
  return arguments;
}

}  // namespace supervision
