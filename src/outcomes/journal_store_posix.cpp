// The journal's files for the native build (tests and benchmarks).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "outcomes/journal_ownership.hpp"
#include "outcomes/journal_store.hpp"

namespace outcomes {
namespace {

JournalFileText unreadable() { return {JournalFileText::State::unreadable, {}, std::strerror(errno)}; }

JournalFileText readWhole(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return errno == ENOENT ? JournalFileText{} : unreadable();
  JournalFileText read{JournalFileText::State::read, {}, {}};
  char chunk[65536];
  ssize_t count;
  while ((count = ::read(file, chunk, sizeof chunk)) > 0) read.text.append(chunk, static_cast<std::size_t>(count));
  if (count < 0) read = unreadable();
  ::close(file);
  return read;
}

// The reason of the call that failed, taken before anything else can change errno.
bool failed(std::string& error) {
  error = std::strerror(errno);
  return false;
}

bool writeAll(int file, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(file, bytes.data(), bytes.size());
    if (count < 0) return failed(error);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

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

  bool appendDurably(std::string_view bytes, std::string& error) override { return appendTo(bytes, true, error); }
  bool append(std::string_view bytes, std::string& error) override { return appendTo(bytes, false, error); }

  std::uint64_t currentSize() override {
    struct stat status;
    return ::stat(current_.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  }

  void expectCurrentSize(std::uint64_t bytes) override { ownership_.expect(bytes); }

  bool rollOver(std::string& error) override {
    closeAppending();
    if (std::rename(current_.c_str(), older_.c_str()) != 0) return failed(error);
    ownership_.rolledOver();
    return true;
  }

  JournalFileText readOlder() override { return readWhole(older_); }
  JournalFileText readCurrent() override { return readWhole(current_); }
  void waitBeforeNextTry(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }

 private:
  bool openForAppending(std::string& error) {
    const int file = ::open(current_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return failed(error);
    const std::optional<std::uint64_t> size = sizeOf(file);
    bool opened = false;
    if (::flock(file, LOCK_EX | LOCK_NB) != 0)
      error = errno == EWOULDBLOCK ? "another process holds it for appending" : std::strerror(errno);
    else if (!size)
      failed(error);
    else
      opened = ownership_.admits(*size, error);
    if (!opened) {
      ::close(file);
      return false;
    }
    appending_ = file;
    return true;
  }

  // A file that failed a write is opened again for the next line, as on Windows.
  bool appendTo(std::string_view bytes, bool durably, std::string& error) {
    if (appending_ < 0 && !openForAppending(error)) return false;
    const bool written =
        writeAll(appending_, bytes, error) && (!durably || ::fsync(appending_) == 0 || failed(error));
    if (!written) {
      ownership_.writeFailed(sizeOf(appending_));
      closeAppending();
      return false;
    }
    ownership_.appended(bytes.size());
    return true;
  }

  void closeAppending() {
    if (appending_ >= 0) ::close(appending_);
    appending_ = -1;
  }

  std::string current_;
  std::string older_;
  int appending_ = -1;
  AppendOwnership ownership_;
};

class FileSecretFile final : public SecretFile {
 public:
  explicit FileSecretFile(std::string path) : path_(std::move(path)) {}

  JournalFileText read() override { return readWhole(path_); }

  bool create(std::span<const std::uint8_t> bytes, std::string& error) override {
    // O_EXCL: never a file that someone else made first. 0600 from the start: a umask can only take
    // permissions away.
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return failed(error);
    const bool written =
        writeAll(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error) &&
        (::fsync(file) == 0 || failed(error));
    ::close(file);
    return written;
  }

  bool remove(std::string& error) override { return ::unlink(path_.c_str()) == 0 || failed(error); }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(std::move(currentPath), std::move(olderPath));
}

std::unique_ptr<SecretFile> fileSecretFile(std::string path) { return std::make_unique<FileSecretFile>(std::move(path)); }

}  // namespace outcomes
