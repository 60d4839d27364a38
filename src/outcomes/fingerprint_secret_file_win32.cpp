#include <windows.h>

#include <sddl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "outcomes/fingerprint_secret_file.hpp"
#include "win32/error.hpp"
#include "win32/file.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace outcomes {
namespace {

// The user's SID as text, from the process token.
failure::Result<std::wstring> processUserSid() {
  win32::UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return win32::lastFailure();
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return win32::lastFailure();
  const auto user = std::make_unique<std::byte[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) return win32::lastFailure();
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid, &sid))
    return win32::lastFailure();
  const win32::UniqueLocal<wchar_t> ownedSid(sid);
  return std::wstring(sid);
}

// A security descriptor whose DACL lets this process's user, and nobody else, at a file: one entry
// for the user's SID, and nothing inherited from the folder (P).
failure::Result<win32::UniqueLocal<void>> userOnlyDescriptor() {
  const failure::Result<std::wstring> sid = processUserSid();
  if (!sid) return sid.failure();
  const std::wstring dacl = L"D:P(A;;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &made, nullptr))
    return win32::lastFailure();
  return win32::UniqueLocal<void>(made);
}

class FileSecretFile final : public SecretFile {
 public:
  explicit FileSecretFile(std::string path) : path_(std::move(path)), widePath_(win32::toWide(path_)) {}

  JournalFileText read() override { return readFileText(path_); }

  failure::Result<void> create(std::span<const std::uint8_t> bytes) override {
    const failure::Result<win32::UniqueLocal<void>> descriptor = userOnlyDescriptor();
    if (!descriptor) return descriptor.failure();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    // CREATE_NEW: never a file that someone else made first, and its DACL is set as it is made.
    const win32::UniqueFileHandle file(
        ::CreateFileW(widePath_.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return win32::lastFailure();
    failure::Result<void> written =
        win32::writeAll(file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written && !::FlushFileBuffers(file.get())) written = win32::lastFailure();
    return written;
  }

  failure::Result<void> remove() override {
    if (!::DeleteFileW(widePath_.c_str())) return win32::lastFailure();
    return {};
  }

 private:
  std::string path_;
  std::wstring widePath_;
};

}  // namespace

std::unique_ptr<SecretFile> fileSecretFile(std::string path) { return std::make_unique<FileSecretFile>(std::move(path)); }

}  // namespace outcomes
