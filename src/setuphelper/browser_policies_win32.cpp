#include "setuphelper/browser_policies_win32.hpp"

#include <windows.h>

#include <string_view>

#include "setuphelper/browser_policies.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace setuphelper {
namespace {

constexpr std::string_view kPoliciesKey = "SOFTWARE\\Policies";
// Beside the MSI's own values, in the installer's registry view.
constexpr std::string_view kRecordKey = "Software\\ZELKA proxy\\BrowserPolicies";
// Where the setup program kept the same record before it asked this helper: below its uninstall entry.
constexpr std::string_view kEarlierRecordKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZELKA proxy\\BrowserPolicies";
constexpr wchar_t kCreated[] = L"Created";
// Chrome and Edge read the 64-bit view on 64-bit Windows; 32-bit Windows ignores the flag.
constexpr REGSAM kPolicyView = KEY_WOW64_64KEY;
constexpr REGSAM kRecordView = 0;

std::wstring keyPath(std::string_view root, std::string_view below) {
  return win32::toWide(std::string(root) + "\\" + std::string(below));
}

win32::UniqueRegistryKey openKey(const std::wstring& path, REGSAM view, REGSAM access) {
  win32::UniqueRegistryKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | view, key.put()) != ERROR_SUCCESS) return {};
  return key;
}

win32::UniqueRegistryKey createKey(const std::wstring& path, REGSAM view) {
  win32::UniqueRegistryKey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | view, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
    return {};
  return key;
}

// A key's string values; none when the key does not exist.
NumberedValues readValues(const std::wstring& path, REGSAM view) {
  NumberedValues values;
  const win32::UniqueRegistryKey key = openKey(path, view, KEY_READ);
  if (!key) return values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[2048];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status =
        ::RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataBytes / sizeof(wchar_t)] = L'\0';
    values[win32::toUtf8(std::wstring_view(name, nameLength))] = win32::toUtf8(data);
  }
  return values;
}

void writeValue(HKEY key, const std::string& name, const std::string& origin) {
  const std::wstring data = win32::toWide(origin);
  ::RegSetValueExW(key, win32::toWide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

bool keyExists(const std::wstring& path, REGSAM view) { return static_cast<bool>(openKey(path, view, KEY_READ)); }

bool keyIsEmpty(const std::wstring& path, REGSAM view) {
  const win32::UniqueRegistryKey key = openKey(path, view, KEY_READ);
  DWORD subkeys = 0;
  DWORD values = 0;
  return key &&
         ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

// Each key on the way to the policy, the shortest first: "Google", "Google\Chrome", ...
std::vector<std::string_view> keysOnTheWay(std::string_view policy) {
  std::vector<std::string_view> keys;
  for (std::size_t at = policy.find('\\'); at != std::string_view::npos; at = policy.find('\\', at + 1))
    keys.push_back(policy.substr(0, at));
  keys.push_back(policy);
  return keys;
}

void recordCreatedKeys(std::string_view policy) {
  for (std::string_view key : keysOnTheWay(policy)) {
    if (keyExists(keyPath(kPoliciesKey, key), kPolicyView)) continue;
    const win32::UniqueRegistryKey record = createKey(keyPath(kRecordKey, key), kRecordView);
    const DWORD created = 1;
    if (record)
      ::RegSetValueExW(record.get(), kCreated, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&created), sizeof created);
  }
}

// Brings one policy to origins; how many values it added and removed.
std::pair<int, int> applyPolicy(std::string_view policy, const std::vector<std::string>& origins) {
  const std::wstring policyPath = keyPath(kPoliciesKey, policy);
  const std::wstring recordPath = keyPath(kRecordKey, policy);
  const PolicyChanges changes =
      planPolicy(readValues(policyPath, kPolicyView), readValues(recordPath, kRecordView), origins);
  if (!changes.added.empty()) recordCreatedKeys(policy);
  const win32::UniqueRegistryKey policyKey =
      changes.added.empty() ? openKey(policyPath, kPolicyView, KEY_WRITE) : createKey(policyPath, kPolicyView);
  const win32::UniqueRegistryKey record =
      changes.added.empty() ? openKey(recordPath, kRecordView, KEY_WRITE) : createKey(recordPath, kRecordView);
  if (!policyKey || !record) return {0, 0};
  for (const std::string& name : changes.removed) ::RegDeleteValueW(policyKey.get(), win32::toWide(name).c_str());
  for (const std::string& name : changes.forgotten) ::RegDeleteValueW(record.get(), win32::toWide(name).c_str());
  for (const auto& [name, origin] : changes.added) {
    writeValue(policyKey.get(), name, origin);
    writeValue(record.get(), name, origin);
  }
  return {static_cast<int>(changes.added.size()), static_cast<int>(changes.removed.size())};
}

DWORD createdMark(const std::wstring& recordPath) {
  DWORD created = 0;
  DWORD bytes = sizeof created;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, recordPath.c_str(), kCreated, RRF_RT_REG_DWORD, nullptr, &created, &bytes) !=
      ERROR_SUCCESS)
    return 0;
  return created;
}

// From the policy upwards: the keys that the installer created and that hold nothing now, then the
// parts of the record that hold nothing any more.
void removeCreatedKeys(std::string_view policy) {
  std::vector<std::string_view> keys = keysOnTheWay(policy);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    const std::wstring policyPath = keyPath(kPoliciesKey, *key);
    const std::wstring recordPath = keyPath(kRecordKey, *key);
    if (createdMark(recordPath) != 1) break;
    if (keyExists(policyPath, kPolicyView)) {
      if (!keyIsEmpty(policyPath, kPolicyView)) break;
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, policyPath.c_str(), kPolicyView, 0);
    }
    if (const win32::UniqueRegistryKey record = openKey(recordPath, kRecordView, KEY_WRITE))
      ::RegDeleteValueW(record.get(), kCreated);
  }
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    const std::wstring recordPath = keyPath(kRecordKey, *key);
    if (keyExists(recordPath, kRecordView) &&
        (!keyIsEmpty(recordPath, kRecordView) ||
         ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, recordPath.c_str(), kRecordView, 0) != ERROR_SUCCESS))
      break;
  }
  if (keyIsEmpty(win32::toWide(std::string(kRecordKey)), kRecordView))
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, win32::toWide(std::string(kRecordKey)).c_str(), kRecordView, 0);
}

// An earlier setup program's record joins this one, so that what it wrote is taken back too.
void takeInEarlierRecord() {
  const std::wstring earlier = win32::toWide(std::string(kEarlierRecordKey));
  const win32::UniqueRegistryKey from = openKey(earlier, kRecordView, KEY_READ);
  if (!from) return;
  const win32::UniqueRegistryKey to = createKey(win32::toWide(std::string(kRecordKey)), kRecordView);
  if (to && ::RegCopyTreeW(from.get(), nullptr, to.get()) == ERROR_SUCCESS)
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, earlier.c_str());
}

}  // namespace

std::string applyBrowserPolicies(const std::vector<std::string>& origins) {
  takeInEarlierRecord();
  int added = 0;
  int removed = 0;
  for (std::string_view policy : kBrowserPolicies) {
    const auto [policyAdded, policyRemoved] = applyPolicy(policy, origins);
    added += policyAdded;
    removed += policyRemoved;
  }
  // Every list first, then the empty keys, so that a key that two lists share goes after both.
  if (origins.empty())
    for (std::string_view policy : kBrowserPolicies) removeCreatedKeys(policy);
  return "browser policies: " + std::to_string(added) + " values added, " + std::to_string(removed) + " removed";
}

}  // namespace setuphelper
