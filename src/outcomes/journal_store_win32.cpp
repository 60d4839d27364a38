#include <windows.h>

#include <sddl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "outcomes/journal_ownership.hpp"
#include "outcomes/journal_store.hpp"
#include "win32/error.hpp"
#include "win32/file.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace outcomes {
namespace {

// The current file stays open for appending between lines (opening it costs more than a flushed
// line): nobody may move or delete it meanwhile, or the lines would go on into a file the next
// start does not read; and no other process may append, or two copies would give out the same ids.
// Others may still read and copy it.
constexpr DWORD kAppendSharing = FILE_SHARE_READ;

// The reason of the call that failed, read before any other call can change it.
bool failed(std::string& error) {
  error = win32::systemMessage(::GetLastError());
  return false;
}

JournalFileText unreadable(DWORD code) { return {JournalFileText::State::unreadable, {}, win32::systemMessage(code)}; }

JournalFileText readWhole(const std::wstring& path) {
  JournalFileText read{JournalFileText::State::read, {}, {}};
  unsigned long error = 0;
  if (win32::readWholeFile(path, read.text, error)) return read;
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? JournalFileText{} : unreadable(error);
}

bool writeAll(HANDLE file, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return failed(error);
    if (written == 0) {
      error = "nothing written";
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

class FileJournalStore final : public JournalStore {
 public:
  FileJournalStore(const std::string& current, const std::string& older)
      : current_(win32::toWide(current)), older_(win32::toWide(older)) {}

  bool appendDurably(std::string_view bytes, std::string& error) override { return appendTo(bytes, true, error); }
  bool append(std::string_view bytes, std::string& error) override { return appendTo(bytes, false, error); }

  std::uint64_t currentSize() override {
    if (appending_) return appendingSize_;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!::GetFileAttributesExW(current_.c_str(), GetFileExInfoStandard, &attributes)) return 0;
    return (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  }

  void expectCurrentSize(std::uint64_t bytes) override { ownership_.expect(bytes); }

  bool rollOver(std::string& error) override {
    appending_.reset();
    if (!::MoveFileExW(current_.c_str(), older_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return failed(error);
    ownership_.rolledOver();
    return true;
  }

  JournalFileText readOlder() override { return readWhole(older_); }
  JournalFileText readCurrent() override { return readWhole(current_); }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }

 private:
  bool openForAppending(std::string& error) {
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    win32::UniqueFileHandle file(::CreateFileW(current_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                               kAppendSharing, &notInherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
    LARGE_INTEGER size;
    if (!file || !::GetFileSizeEx(file.get(), &size)) return failed(error);
    if (!ownership_.admits(static_cast<std::uint64_t>(size.QuadPart), error)) return false;
    appending_ = std::move(file);
    appendingSize_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
  }

  // A file that failed a write is opened again for the next line: whatever held it may be gone.
  bool appendTo(std::string_view bytes, bool durably, std::string& error) {
    if (!appending_ && !openForAppending(error)) return false;
    const bool written =
        writeAll(appending_.get(), bytes, error) && (!durably || ::FlushFileBuffers(appending_.get()) || failed(error));
    if (!written) {
      LARGE_INTEGER size;
      ownership_.writeFailed(::GetFileSizeEx(appending_.get(), &size)
                                 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart))
                                 : std::nullopt);
      appending_.reset();
      return false;
    }
    appendingSize_ += bytes.size();
    ownership_.appended(bytes.size());
    return true;
  }

  std::wstring current_;
  std::wstring older_;
  win32::UniqueFileHandle appending_;
  std::uint64_t appendingSize_ = 0;
  AppendOwnership ownership_;
};

// A security descriptor whose DACL lets this process's user, and nobody else, at a file: one entry
// for the user's SID from the process token, and nothing inherited from the folder (P).
bool userOnlyDescriptor(win32::UniqueLocal<void>& descriptor, std::string& error) {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return failed(error);
  const win32::UniqueHandle token(opened);
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return failed(error);
  const auto user = std::make_unique<std::byte[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) return failed(error);
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid, &sid)) return failed(error);
  const win32::UniqueLocal<wchar_t> ownedSid(sid);
  const std::wstring dacl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &made, nullptr))
    return failed(error);
  descriptor.reset(made);
  return true;
}

class FileSecretFile final : public SecretFile {
 public:
  explicit FileSecretFile(const std::string& path) : path_(win32::toWide(path)) {}

  JournalFileText read() override { return readWhole(path_); }

  bool create(std::span<const std::uint8_t> bytes, std::string& error) override {
    win32::UniqueLocal<void> descriptor;
    if (!userOnlyDescriptor(descriptor, error)) return false;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    // CREATE_NEW: never a file that someone else made first, and its DACL is set as it is made.
    const win32::UniqueFileHandle file(
        ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failed(error);
    return writeAll(file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error) &&
           (::FlushFileBuffers(file.get()) || failed(error));
  }

  bool remove(std::string& error) override { return ::DeleteFileW(path_.c_str()) || failed(error); }

 private:
  std::wstring path_;
};

}  // namespace

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(currentPath, olderPath);
}

std::unique_ptr<SecretFile> fileSecretFile(std::string path) { return std::make_unique<FileSecretFile>(path); }

}  // namespace outcomes
