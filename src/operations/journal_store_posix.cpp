// The journal's files for the native build (tests and benchmarks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "operations/journal_store.hpp"

namespace operations {
namespace {

std::string readWhole(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that is missing or cannot be opened reads as empty, so a first start finds no
  // operations.
  if (file < 0) return {};
  std::string text;
  char chunk[65536];
  for (ssize_t read; (read = ::read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(read));
  ::close(file);
  return text;
}

// Holds only the paths and opens the file anew for each append, so no descriptor is left pointing
// at a file that has been renamed.
class FileJournalStore final : public JournalStore {
 public:
  FileJournalStore(std::string current, std::string older) : current_(std::move(current)), older_(std::move(older)) {}

  bool appendDurably(std::string_view bytes, std::string& error) override {
    // O_CREAT makes the new current file on the first append after a roll-over.
    const int file = ::open(current_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    bool written = file >= 0;
    while (written && !bytes.empty()) {
      const ssize_t count = ::write(file, bytes.data(), bytes.size());
      written = count > 0;
      // write may take only part of the bytes; the rest goes in the next round.
      if (written) bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    // Success is reported only after fsync, as written bytes may still be in the system's cache.
    written = written && ::fsync(file) == 0;
    // Read before close, which may change errno.
    if (!written) error = std::strerror(errno);
    if (file >= 0) ::close(file);
    return written;
  }

  std::uint64_t currentSize() override {
    struct stat status;
    return ::stat(current_.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  }

  bool rollOver(std::string& error) override {
    // rename replaces an existing older file in one step; both paths must be on the same file
    // system.
    if (std::rename(current_.c_str(), older_.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
  }

  std::string readOlder() override { return readWhole(older_); }
  std::string readCurrent() override { return readWhole(current_); }

 private:
  std::string current_;
  std::string older_;
};

}  // namespace

std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath) {
  return std::make_unique<FileJournalStore>(std::move(currentPath), std::move(olderPath));
}

}  // namespace operations
