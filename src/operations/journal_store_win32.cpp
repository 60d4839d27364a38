#include <windows.h>

#include "operations/journal_store.hpp"
#include "win32/error.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace operations {
namespace {

// Other programs (a technician's viewer, a backup) may read the files and even move them meanwhile.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string readWhole(const std::wstring& path) {
  win32::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_READ, kSharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string text;
  char chunk[65536];
  DWORD read = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
  return text;
}

class FileJournalStore final : public JournalStore {
 public:
  FileJournalStore(const std::string& current, const std::string& older)
      : current_(win32::toWide(current)), older_(win32::toWide(older)) {}

  bool appendDurably(std::string_view bytes, std::string& error) override {
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    win32::UniqueFileHandle file(::CreateFileW(current_.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kSharing,
                                               &notInherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(file.get())) {
      error = win32::systemMessage(::GetLastError());
      return false;
    }
    return true;
  }

  std::uint64_t currentSize() override {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!::GetFileAttributesExW(current_.c_str(), GetFileExInfoStandard, &attributes)) return 0;
    return (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  }

  bool rollOver(std::string& error) override {
    if (::MoveFileExW(current_.c_str(), older_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    error = win32::systemMessage(::GetLastError());
    return false;
  }

  std::string readOlder() override { return readWhole(older_); }
  std::string readCurrent() override { return readWhole(current_); }

 private:
  std::wstring current_;
  std::wstring older_;
};

}  // namespace

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(currentPath, olderPath);
}

}  // namespace operations
