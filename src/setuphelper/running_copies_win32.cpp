#include "setuphelper/running_copies_win32.hpp"

#include <windows.h>

#include <tlhelp32.h>
#include <winhttp.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "setuphelper/service_address.hpp"
#include "win32/handles.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace setuphelper {
namespace {

constexpr wchar_t kProgramName[] = L"proxyzelka.exe";
constexpr std::chrono::minutes kOperationWait{10};
constexpr std::chrono::seconds kOperationPoll{2};
// The journal ends an operation just before its answer goes out: a moment for the answer.
constexpr std::chrono::seconds kAnswerOut{2};
constexpr int kAskTimeoutMs = 5000;
// A supervisor may start its copy again between a snapshot and the end of the copy.
constexpr int kEndRounds = 10;
constexpr DWORD kEndWaitMs = 30000;
// Status 0, an end that was asked for, as the menu's Salir ends: a supervising process started with
// -reiniciar does not start its serving copy again when that copy ends first.
constexpr UINT kEndedExitCode = 0;

using UniqueInternet = win32::UniqueResource<HINTERNET, ::WinHttpCloseHandle, win32::NoneValue::null>;

// The one path of a file, whatever path names it (short names, another drive letter for the same
// folder, links), as the system opens it; empty when it cannot be opened.
std::wstring finalPath(const std::wstring& path) {
  const win32::UniqueFileHandle file(::CreateFileW(path.c_str(), 0,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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

struct Copy {
  DWORD processId;
  win32::UniqueHandle process;
};

std::vector<Copy> runningCopies(const std::wstring& program) {
  std::vector<Copy> copies;
  const win32::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return copies;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (::CompareStringOrdinal(entry.szExeFile, -1, kProgramName, -1, TRUE) != CSTR_EQUAL) continue;
    win32::UniqueHandle process(::OpenProcess(
        PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (process && isImage(process.get(), program)) copies.push_back({entry.th32ProcessID, std::move(process)});
  }
  return copies;
}

using QueryInformation = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

QueryInformation queryInformationProcess() {
  return reinterpret_cast<QueryInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
}

// Windows 8.1 and later hand the command line out whole.
std::optional<std::wstring> commandLineFromSystem(QueryInformation query, HANDLE process) {
  constexpr int kProcessCommandLineInformation = 60;
  std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 65536);
  ULONG length = 0;
  if (query(process, kProcessCommandLineInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length) < 0)
    return std::nullopt;
  const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  return std::wstring(line->Buffer, line->Length / sizeof(wchar_t));
}

template <class T>
bool readFrom(HANDLE process, const void* address, T& value) {
  SIZE_T read = 0;
  return ::ReadProcessMemory(process, address, &value, sizeof value, &read) && read == sizeof value;
}

// Where the system does not, it is read where the process keeps it: its PEB points to its parameters,
// which hold it. The helper and the program have the same bitness, and so the same layout.
std::optional<std::wstring> commandLineFromMemory(QueryInformation query, HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (query(process, 0, &basic, sizeof basic, nullptr) < 0 || !readFrom(process, basic.PebBaseAddress, peb) ||
      !readFrom(process, peb.ProcessParameters, parameters))
    return std::nullopt;
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  SIZE_T read = 0;
  if (!::ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, &read) ||
      read != parameters.CommandLine.Length)
    return std::nullopt;
  return line;
}

// The command line of another process; empty when it cannot be read.
std::wstring commandLineOf(HANDLE process) {
  const QueryInformation query = queryInformationProcess();
  if (query == nullptr) return {};
  if (std::optional<std::wstring> line = commandLineFromSystem(query, process)) return *line;
  return commandLineFromMemory(query, process).value_or(L"");
}

// Where each copy answers, from its command line: the program's own parser reads it. A copy whose
// line cannot be read answers where the defaults say.
std::vector<ServiceAddress> listeners(const std::vector<Copy>& copies) {
  std::vector<ServiceAddress> found;
  for (const Copy& copy : copies) {
    std::vector<std::string> arguments = win32::splitCommandLine(commandLineOf(copy.process.get()));
    if (!arguments.empty()) arguments.erase(arguments.begin());
    const std::optional<ServiceAddress> address = serviceAddress(arguments);
    const bool known = std::any_of(found.begin(), found.end(), [&](const ServiceAddress& other) {
      return address && other.host == address->host && other.port == address->port;
    });
    if (address && !known) found.push_back(*address);
  }
  return found;
}

// GET /ZELKA/Operacion answers the latest operation, "en curso" while it runs. WinHTTP works the
// same under SYSTEM as under a user, and goes to the program without any proxy. Anything but an
// answer (nothing listens, a version without the route) means no operation.
bool operationInProgress(const ServiceAddress& address) {
  const UniqueInternet session(::WinHttpOpen(L"ZELKA proxy setup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  ::WinHttpSetTimeouts(session.get(), kAskTimeoutMs, kAskTimeoutMs, kAskTimeoutMs, kAskTimeoutMs);
  const UniqueInternet connection(
      ::WinHttpConnect(session.get(), win32::toWide(address.host).c_str(), address.port, 0));
  const UniqueInternet request(connection ? ::WinHttpOpenRequest(connection.get(), L"GET", L"/ZELKA/Operacion", nullptr,
                                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                          : nullptr);
  if (!request ||
      !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr))
    return false;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status != HTTP_STATUS_OK)
    return false;
  // The state is among the answer's first members.
  char body[1024];
  DWORD read = 0;
  if (!::WinHttpReadData(request.get(), body, sizeof body, &read)) return false;
  return std::string_view(body, read).find("\"estado\":\"en curso\"") != std::string_view::npos;
}

std::string operationUrl(const ServiceAddress& address) {
  return "http://" + address.host + ":" + std::to_string(address.port) + "/ZELKA/Operacion";
}

std::vector<std::string> busyCopies(const std::wstring& program) {
  std::vector<std::string> urls;
  for (const ServiceAddress& address : listeners(runningCopies(program)))
    if (operationInProgress(address)) urls.push_back(operationUrl(address));
  return urls;
}

struct Wait {
  std::chrono::seconds waited{0};
  bool stillBusy = false;
};

// The copies are looked for again in each round, so that a copy started meanwhile, or a payment
// that starts on one while another ends, is waited for.
Wait waitForOperations(const std::wstring& program) {
  const auto start = std::chrono::steady_clock::now();
  Wait wait;
  bool waited = false;
  for (;;) {
    wait.stillBusy = !busyCopies(program).empty();
    if (!wait.stillBusy || std::chrono::steady_clock::now() - start >= kOperationWait) break;
    waited = true;
    std::this_thread::sleep_for(kOperationPoll);
  }
  if (waited && !wait.stillBusy) std::this_thread::sleep_for(kAnswerOut);
  wait.waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  return wait;
}

void endCopiesOnce(const std::wstring& program, std::vector<DWORD>& ended) {
  for (const Copy& copy : runningCopies(program)) {
    if (!::TerminateProcess(copy.process.get(), kEndedExitCode)) continue;
    ::WaitForSingleObject(copy.process.get(), kEndWaitMs);
    ended.push_back(copy.processId);
  }
}

}  // namespace

std::vector<std::string> operationsAtThePinPad(const std::wstring& programPath) {
  const std::wstring program = finalPath(programPath);
  return program.empty() ? std::vector<std::string>() : busyCopies(program);
}

EndedCopies endRunningCopies(const std::wstring& programPath) {
  EndedCopies result;
  const std::wstring program = finalPath(programPath);
  if (program.empty()) {
    result.line = "ended 0 processes: " + win32::toUtf8(programPath) + " is not there";
    return result;
  }
  const Wait wait = waitForOperations(program);
  std::vector<DWORD> ended;
  for (int round = 0; round < kEndRounds; ++round) {
    const std::size_t before = ended.size();
    endCopiesOnce(program, ended);
    if (ended.size() == before) break;
  }
  result.ended = static_cast<int>(ended.size());
  result.duringPayment = wait.stillBusy;
  result.line = "waited " + std::to_string(wait.waited.count()) + " s for operations at the PIN pad" +
                (wait.stillBusy ? " (one is still there)" : "") + ", ended " + std::to_string(ended.size()) +
                " processes of " + win32::toUtf8(programPath);
  for (std::size_t i = 0; i < ended.size(); ++i) result.line += (i == 0 ? ": " : " ") + std::to_string(ended[i]);
  return result;
}

}  // namespace setuphelper
