#include <windows.h>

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

JournalFileText readWhole(const std::wstring& path) {
  failure::Result<std::string> read = win32::readWholeFile(path);
  if (read) return {JournalFileText::State::read, std::move(*read), {}};
  const unsigned long code = read.failure().code;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return {JournalFileText::State::unreadable, {}, read.failure().text};
}

std::optional<std::uint64_t> sizeOf(HANDLE file) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

class FileJournalStore final : public JournalStore {
 public:
  FileJournalStore(const std::string& current, const std::string& older)
      : current_(win32::toWide(current)), older_(win32::toWide(older)) {}

  failure::Result<void> appendDurably(std::string_view bytes) override { return appendTo(bytes, true); }
  failure::Result<void> append(std::string_view bytes) override { return appendTo(bytes, false); }

  std::uint64_t currentSize() override {
    if (appending_) return appendingSize_;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!::GetFileAttributesExW(current_.c_str(), GetFileExInfoStandard, &attributes)) return 0;
    return (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  }

  void expectCurrentSize(std::uint64_t bytes) override { ownership_.expect(bytes); }
  bool holdsCurrent() const override { return static_cast<bool>(appending_); }

  failure::Result<void> rollOver() override {
    appending_.reset();
    if (!::MoveFileExW(current_.c_str(), older_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return win32::lastFailure();
    ownership_.rolledOver();
    return {};
  }

  JournalFileText readOlder() override { return readWhole(older_); }
  JournalFileText readCurrent() override { return readWhole(current_); }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }

 private:
  failure::Result<void> openForAppending() {
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    win32::UniqueFileHandle file(::CreateFileW(current_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                               kAppendSharing, &notInherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
    LARGE_INTEGER size;
    if (!file || !::GetFileSizeEx(file.get(), &size)) return win32::lastFailure();
    if (failure::Result<void> owned = ownership_.admits(static_cast<std::uint64_t>(size.QuadPart)); !owned)
      return owned;
    appending_ = std::move(file);
    appendingSize_ = static_cast<std::uint64_t>(size.QuadPart);
    return {};
  }

  // A file that failed a write is opened again for the next line: whatever held it may be gone.
  failure::Result<void> appendTo(std::string_view bytes, bool durably) {
    if (!appending_) {
      if (failure::Result<void> opened = openForAppending(); !opened) return opened;
    }
    failure::Result<void> written = win32::writeAll(appending_.get(), bytes);
    if (written && durably && !::FlushFileBuffers(appending_.get())) written = win32::lastFailure();
    if (!written) {
      ownership_.writeFailed(sizeOf(appending_.get()));
      appending_.reset();
      return written;
    }
    appendingSize_ += bytes.size();
    ownership_.appended(bytes.size());
    return {};
  }

  std::wstring current_;
  std::wstring older_;
  win32::UniqueFileHandle appending_;
  std::uint64_t appendingSize_ = 0;
  AppendOwnership ownership_;
};

}  // namespace

JournalFileText readFileText(const std::string& path) { return readWhole(win32::toWide(path)); }

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(currentPath, olderPath);
}

}  // namespace outcomes
