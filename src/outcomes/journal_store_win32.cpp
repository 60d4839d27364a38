#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "outcomes/journal_store.hpp"
#include "win32/error.hpp"
#include "win32/file.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace outcomes {
namespace {

// The current file stays open for appending between lines (opening it costs more than a flushed
// line): nobody may move or delete it meanwhile, or the lines would go on into a file the next
// start does not read.
constexpr DWORD kAppendSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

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

  bool rollOver(std::string& error) override {
    appending_.reset();
    return ::MoveFileExW(current_.c_str(), older_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           failed(error);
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
      appending_.reset();
      return false;
    }
    appendingSize_ += bytes.size();
    return true;
  }

  std::wstring current_;
  std::wstring older_;
  win32::UniqueFileHandle appending_;
  std::uint64_t appendingSize_ = 0;
};

}  // namespace

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(currentPath, olderPath);
}

}  // namespace outcomes
