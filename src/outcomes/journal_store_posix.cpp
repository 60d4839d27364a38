// The journal's files for the native build (tests and benchmarks).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

#include "outcomes/journal_ownership.hpp"
#include "outcomes/journal_store.hpp"
#include "outcomes/posix_file.hpp"

namespace outcomes {
namespace {

// Takes the system's last failure, so it has to be called before another system call, such as
// close, can replace it.
JournalFileText unreadable() { return {JournalFileText::State::unreadable, {}, lastPosixFailure().text}; }

std::optional<std::uint64_t> sizeOf(int file) {
  struct stat status;
  if (::fstat(file, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

// The current file, held between lines under an exclusive lock, as the Windows store holds it
// without shared writing: another store that would append to it meanwhile is refused.
class FileJournalStore final : public JournalStore {
 public:
  FileJournalStore(std::string current, std::string older) : current_(std::move(current)), older_(std::move(older)) {}
  ~FileJournalStore() override { closeAppending(); }
  FileJournalStore(const FileJournalStore&) = delete;
  FileJournalStore& operator=(const FileJournalStore&) = delete;

  failure::Result<void> appendDurably(std::string_view bytes) override { return appendTo(bytes, true); }
  failure::Result<void> append(std::string_view bytes) override { return appendTo(bytes, false); }

  std::uint64_t currentSize() override {
    struct stat status;
    return ::stat(current_.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  }

  void expectCurrentSize(std::uint64_t bytes) override { ownership_.expect(bytes); }
  bool holdsCurrent() const override { return appending_ >= 0; }

  failure::Result<void> rollOver() override {
    // The descriptor and its lock follow the file, not its name: left open, it would send later
    // lines into the older file. If the rename fails, the expected size is kept and the next
    // append reopens the current file against it.
    closeAppending();
    if (std::rename(current_.c_str(), older_.c_str()) != 0) return lastPosixFailure();
    ownership_.rolledOver();
    return {};
  }

  JournalFileText readOlder() override { return readFileText(older_); }
  JournalFileText readCurrent() override { return readFileText(current_); }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }

 private:
  failure::Result<void> lockAndAdmit(int file) {
    // Does not wait for another holder. The lock comes before the size is read, so that no other
    // store that takes this lock can append between the check and the write.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return lastPosixFailure();
      return failure::Failure{static_cast<unsigned long>(errno), "another process holds it for appending"};
    }
    const std::optional<std::uint64_t> size = sizeOf(file);
    if (!size) return lastPosixFailure();
    return ownership_.admits(*size);
  }

  failure::Result<void> openForAppending() {
    // A missing file is created with size 0, which matches what a rollover expects. O_CLOEXEC
    // keeps a program started from this process from inheriting the descriptor, which would hold
    // the lock after it is closed here.
    const int file = ::open(current_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return lastPosixFailure();
    failure::Result<void> owned = lockAndAdmit(file);
    // The descriptor is closed on refusal, which also gives up the lock if it was taken;
    // appending_ stays -1, so the next append tries again.
    if (!owned) {
      ::close(file);
      return owned;
    }
    appending_ = file;
    return {};
  }

  // A file that failed a write is opened again for the next line, as on Windows.
  failure::Result<void> appendTo(std::string_view bytes, bool durably) {
    // Opening waits for the first line, so holdsCurrent is false until then, and again after a
    // rollover or a failed write.
    if (appending_ < 0) {
      if (failure::Result<void> opened = openForAppending(); !opened) return opened;
    }
    failure::Result<void> written = writeAll(appending_, bytes);
    if (written && durably && ::fsync(appending_) != 0) written = lastPosixFailure();
    if (!written) {
      // The size is read before closing, while the lock still keeps other stores out. If 40 of 100
      // bytes reached a file of 1000, 1040 is recorded and the next opening accepts it rather than
      // taking the partial line for another process's.
      ownership_.writeFailed(sizeOf(appending_));
      closeAppending();
      return written;
    }
    ownership_.appended(bytes.size());
    return {};
  }

  void closeAppending() {
    // Closing releases the lock. The -1 set afterwards makes a second call do nothing, as when the
    // destructor runs after a rollover.
    if (appending_ >= 0) ::close(appending_);
    appending_ = -1;
  }

  std::string current_;
  std::string older_;
  int appending_ = -1;
  AppendOwnership ownership_;
};

}  // namespace

JournalFileText readFileText(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as missing; any other failure to open is reported as unreadable, with its
  // reason.
  if (file < 0) return errno == ENOENT ? JournalFileText{} : unreadable();
  JournalFileText read{JournalFileText::State::read, {}, {}};
  char chunk[65536];
  ssize_t count;
  while ((count = ::read(file, chunk, sizeof chunk)) > 0) read.text.append(chunk, static_cast<std::size_t>(count));
  // A failure part way replaces the whole result, so text already read is dropped and a truncated
  // file is not returned as read.
  if (count < 0) read = unreadable();
  ::close(file);
  return read;
}

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(std::move(currentPath), std::move(olderPath));
}

}  // namespace outcomes
