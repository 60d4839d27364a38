// Test tool: looks at and acts on another process from outside, so that tests need no hooks inside
// the program.
//   proctool children PID          the ids of the processes that PID started, one a line
//   proctool environment PID       the environment that PID holds now, one variable a line
//   proctool terminate PID CODE    ends PID with the 32-bit exit code CODE (decimal or 0x...)
//   proctool fault PID             starts a thread in PID at an address that cannot run (a memory fault)
//   proctool usage PID             "handles N working-set BYTES private BYTES threads N" of PID now
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace {

void printLine(const std::wstring& text) {
  std::string line = win32::toUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

int fail(const char* what) {
  std::fprintf(stderr, "proctool: %s failed: %lu\n", what, ::GetLastError());
  return 1;
}

// When the process started, as a FILETIME count; 0 if it cannot be read (it has ended).
ULONGLONG startTime(DWORD id) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!process || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A process keeps its parent's id after the parent has ended, and ids are used again: a process
// started before PARENT names an earlier owner of that id, not PARENT.
int listChildren(DWORD parent) {
  ULONGLONG parentStart = startTime(parent);
  if (parentStart == 0) return fail("GetProcessTimes");
  win32::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return fail("CreateToolhelp32Snapshot");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent &&
        startTime(entry.th32ProcessID) >= parentStart)
      printLine(std::to_wstring(entry.th32ProcessID));
  return 0;
}

// The documented head of the process parameters, followed by the field that holds the environment.
struct ProcessParametersHead {
  RTL_USER_PROCESS_PARAMETERS documented;
  void* environment;
};

int printEnvironment(DWORD id) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return fail("OpenProcess");
  PROCESS_BASIC_INFORMATION basic{};
  if (::NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
    return fail("NtQueryInformationProcess");
  PEB peb{};
  ProcessParametersHead parameters{};
  if (!::ReadProcessMemory(process.get(), basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !::ReadProcessMemory(process.get(), peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
    return fail("ReadProcessMemory");

  // Read page by page until the block's closing empty entry: the block's size is not recorded.
  std::wstring block;
  auto address = reinterpret_cast<std::uintptr_t>(parameters.environment);
  constexpr std::uintptr_t kPage = 4096;
  while (block.size() < (1u << 20) && block.find(std::wstring(2, L'\0')) == std::wstring::npos) {
    std::size_t bytes = kPage - address % kPage;
    std::wstring piece(bytes / sizeof(wchar_t), L'\0');
    if (!::ReadProcessMemory(process.get(), reinterpret_cast<void*>(address), piece.data(), bytes, nullptr))
      return fail("ReadProcessMemory");
    block += piece;
    address += bytes;
  }
  for (const wchar_t* entry = block.c_str(); *entry; entry += std::wcslen(entry) + 1) printLine(entry);
  return 0;
}

int terminate(DWORD id, DWORD code) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
  if (!process) return fail("OpenProcess");
  if (!::TerminateProcess(process.get(), code)) return fail("TerminateProcess");
  return 0;
}

int fault(DWORD id) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, id));
  if (!process) return fail("OpenProcess");
  // Reserved address space that is never committed: running code there is a memory fault.
  void* unusable = ::VirtualAllocEx(process.get(), nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  if (unusable == nullptr) return fail("VirtualAllocEx");
  win32::UniqueHandle thread(::CreateRemoteThread(process.get(), nullptr, 0,
                                                  reinterpret_cast<LPTHREAD_START_ROUTINE>(unusable), nullptr, 0, nullptr));
  if (!thread) return fail("CreateRemoteThread");
  return 0;
}

int threadCount(DWORD id) {
  win32::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry))
    count += entry.th32OwnerProcessID == id;
  return count;
}

// The process's handles, from the system's table of every handle: GetProcessHandleCount gives
// nothing under Wine.
long handleCount(DWORD id) {
  constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
  struct Entry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    void* object;
    ACCESS_MASK access;
  };
  std::vector<unsigned char> table(1 << 20);
  for (;;) {
    ULONG needed = 0;
    NTSTATUS status = ::NtQuerySystemInformation(kSystemHandleInformation, table.data(),
                                                 static_cast<ULONG>(table.size()), &needed);
    if (status == 0) break;
    if (table.size() >= (1u << 28)) return -1;
    table.resize(table.size() * 2);
  }
  ULONG count = 0;
  std::memcpy(&count, table.data(), sizeof count);
  const auto* entries = reinterpret_cast<const Entry*>(table.data() + sizeof(void*));
  long owned = 0;
  for (ULONG i = 0; i < count; ++i) owned += entries[i].ownerProcessId == id;
  return owned;
}

int printUsage(DWORD id) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return fail("OpenProcess");
  const long handles = handleCount(id);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  if (!::GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
    return fail("GetProcessMemoryInfo");
  printLine(L"handles " + std::to_wstring(handles) + L" working-set " + std::to_wstring(memory.WorkingSetSize) +
            L" private " + std::to_wstring(memory.PagefileUsage) + L" threads " + std::to_wstring(threadCount(id)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 125;
  std::wstring command = argv[1];
  auto id = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0));
  if (command == L"children") return listChildren(id);
  if (command == L"environment") return printEnvironment(id);
  if (command == L"fault") return fault(id);
  if (command == L"usage") return printUsage(id);
  if (command == L"terminate" && argc == 4) return terminate(id, static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 0)));
  return 125;
}
