// The secret's file for the native build (tests and benchmarks).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "outcomes/fingerprint_secret_file.hpp"
#include "outcomes/posix_file.hpp"

namespace outcomes {
namespace {

failure::Result<void> writeDurably(int file, std::string_view bytes) {
  if (failure::Result<void> written = writeAll(file, bytes); !written) return written;
  if (::fsync(file) != 0) return lastPosixFailure();
  return {};
}

class FileSecretFile final : public SecretFile {
 public:
  explicit FileSecretFile(std::string path) : path_(std::move(path)) {}

  JournalFileText read() override { return readFileText(path_); }

  failure::Result<void> create(std::span<const std::uint8_t> bytes) override {
    // O_EXCL: never a file that someone else made first. 0600 from the start: a umask can only take
    // permissions away.
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return lastPosixFailure();
    const failure::Result<void> written =
        writeDurably(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ::close(file);
    return written;
  }

  failure::Result<void> remove() override {
    if (::unlink(path_.c_str()) != 0) return lastPosixFailure();
    return {};
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<SecretFile> fileSecretFile(std::string path) { return std::make_unique<FileSecretFile>(std::move(path)); }

}  // namespace outcomes
