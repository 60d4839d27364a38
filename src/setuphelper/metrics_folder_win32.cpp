#include "setuphelper/metrics_folder_win32.hpp"

#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include "win32/error.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace setuphelper {
namespace {

failure::Result<void> makeFolder(const std::wstring& folder) {
  const int made = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) return {};
  return win32::failureOf(static_cast<unsigned long>(made));
}

// As icacls /grant *S-1-5-32-545:(OI)(CI)M: an entry added to those the folder has, inherited by
// the files and folders in it.
failure::Result<void> grantUsersModify(const std::wstring& folder) {
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD usersSize = sizeof users;
  if (!::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &usersSize)) return win32::lastFailure();
  PACL current = nullptr;
  win32::UniqueLocal<void> descriptor;
  PSECURITY_DESCRIPTOR held = nullptr;
  DWORD status = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &current, nullptr, &held);
  descriptor.reset(held);
  if (status != ERROR_SUCCESS) return win32::failureOf(status);

  EXPLICIT_ACCESS_W modify{};
  modify.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  modify.grfAccessMode = GRANT_ACCESS;
  modify.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  modify.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  modify.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  modify.Trustee.ptstrName = reinterpret_cast<LPWSTR>(users);
  PACL made = nullptr;
  status = ::SetEntriesInAclW(1, &modify, current, &made);
  const win32::UniqueLocal<ACL> granted(made);
  if (status != ERROR_SUCCESS) return win32::failureOf(status);
  status = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, granted.get(), nullptr);
  if (status != ERROR_SUCCESS) return win32::failureOf(status);
  return {};
}

}  // namespace

failure::Result<void> prepareMetricsFolder(const std::wstring& folder) {
  const std::string named = win32::toUtf8(folder);
  if (const failure::Result<void> made = makeFolder(folder); !made)
    return failure::Failure{made.failure().code,
                            "the metrics folder " + named + " cannot be made: " + made.failure().text};
  if (const failure::Result<void> granted = grantUsersModify(folder); !granted)
    return failure::Failure{granted.failure().code, "the users cannot be let write in the metrics folder " + named +
                                                        ": " + granted.failure().text};
  return {};
}

}  // namespace setuphelper
