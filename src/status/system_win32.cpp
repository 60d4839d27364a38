#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "status/system.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace status::system {
namespace {

// Opens nothing that the journal's own handle (reading and appending shared) would refuse, and
// never makes the file.
bool opens(const std::wstring& path, DWORD access) {
  return static_cast<bool>(win32::UniqueFileHandle(::CreateFileW(path.c_str(), access,
                                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// "1", "2", ..., "10" in the order a browser reads them; other names after them.
bool comesBefore(const std::pair<std::wstring, std::string>& a, const std::pair<std::wstring, std::string>& b) {
  auto number = [](const std::wstring& name) {
    return !name.empty() && name.size() < 10 && std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })
               ? std::stoul(name)
               : static_cast<unsigned long>(-1);
  };
  const unsigned long left = number(a.first);
  const unsigned long right = number(b.first);
  return left != right ? left < right : a.first < b.first;
}

}  // namespace

std::uint32_t thisProcessId() { return ::GetCurrentProcessId(); }

std::optional<std::uint32_t> parentProcessId() {
  const win32::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL found = ::Process32FirstW(snapshot.get(), &entry); found; found = ::Process32NextW(snapshot.get(), &entry))
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  return std::nullopt;
}

JournalFileFacts journalFile(const std::string& path) {
  JournalFileFacts facts;
  facts.path = path;
  const std::wstring widePath = win32::toWide(path);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!::GetFileAttributesExW(widePath.c_str(), GetFileExInfoStandard, &attributes)) return facts;
  facts.exists = true;
  facts.size = (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  facts.readable = opens(widePath, GENERIC_READ);
  facts.writable = opens(widePath, FILE_APPEND_DATA);
  return facts;
}

std::optional<std::vector<std::string>> machinePolicyList(std::string_view key) {
  win32::UniqueRegistryKey policy;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::toWide(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      policy.put()) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::pair<std::wstring, std::string>> values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = static_cast<DWORD>(std::size(name));
    wchar_t data[2048];
    DWORD dataBytes = static_cast<DWORD>(sizeof data - sizeof(wchar_t));
    DWORD type = 0;
    const LONG result = ::RegEnumValueW(policy.get(), index, name, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A value too long for an origin or URL pattern is no entry a browser would match either.
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    std::size_t units = dataBytes / sizeof(wchar_t);
    while (units > 0 && data[units - 1] == L'\0') --units;
    values.emplace_back(std::wstring(name, nameLength), win32::toUtf8(std::wstring_view(data, units)));
  }
  std::sort(values.begin(), values.end(), comesBefore);
  std::vector<std::string> entries;
  for (auto& value : values) entries.push_back(std::move(value.second));
  return entries;
}

}  // namespace status::system
