#pragma once
// The file of the secret the fingerprints are keyed with, beside the journal's files.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "failure/failure.hpp"
#include "outcomes/journal_store.hpp"

namespace outcomes {

class SecretFile {
 public:
  virtual ~SecretFile() = default;
  virtual JournalFileText read() = 0;
  // Makes the file, which must not exist yet, readable and writable by this user alone from its
  // first moment, and returns once the bytes are on the disk; or says why it could not.
  virtual failure::Result<void> create(std::span<const std::uint8_t> bytes) = 0;
  virtual failure::Result<void> remove() = 0;
};

// The secret's file on this system, by its full path (UTF-8).
std::unique_ptr<SecretFile> fileSecretFile(std::string path);

}  // namespace outcomes
