/*
 * Writes a whole byte string to a POSIX descriptor, going on after short writes, and turns errno
 * into the failure that callers get back.
 */
#include "outcomes/posix_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace outcomes {

failure::Failure lastPosixFailure() { return failure::errnoFailure(errno); }

failure::Result<void> writeAll(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(file, bytes.data(), bytes.size());
    if (count < 0) return lastPosixFailure();
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace outcomes
