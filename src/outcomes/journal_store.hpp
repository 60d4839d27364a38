#pragma once
// The two files an operations journal lives in: the current one, appended to, and the one older
// file it rolls over into; and the file of the secret its fingerprints are keyed with, beside them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace outcomes {

// A file as reading it found it. A file that exists but cannot be read (held open without sharing,
// no permission) is not the same as one that does not exist: its operations are still somewhere.
struct JournalFileText {
  enum class State { missing, read, unreadable };
  State state = State::missing;
  std::string text;   // when read
  std::string error;  // when unreadable: the system's reason
};

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // Appends the bytes to the current file and returns once they are on the disk; false and the
  // reason when they may not be.
  [[nodiscard]] virtual bool appendDurably(std::string_view bytes, std::string& error) = 0;
  // Appends the bytes to the current file without waiting for the disk: a power cut may lose them.
  [[nodiscard]] virtual bool append(std::string_view bytes, std::string& error) = 0;
  // The current file's size in bytes; 0 when it does not exist yet.
  virtual std::uint64_t currentSize() = 0;
  // The current file's size as the journal read it (0: missing). A store on files that another
  // process may open appends only while the file is as its own lines left it: one that another
  // process appended to has ids this journal never read.
  virtual void expectCurrentSize(std::uint64_t) {}
  // The current file becomes the older one (the older one before it is dropped).
  [[nodiscard]] virtual bool rollOver(std::string& error) = 0;
  // Both files are read without the journal's lock: a reading may meet an append.
  virtual JournalFileText readOlder() = 0;
  virtual JournalFileText readCurrent() = 0;
  // Waits between two tries of a start line that could not be written: on the system's clock for
  // the files, on its own for a simulation's store.
  virtual void waitBeforeNextTry(std::chrono::milliseconds pause) = 0;
};

// The journal's files on this system, by their full paths (UTF-8). The current file is held from its
// first line on so that no other process can append to it (others may still read it), and one that
// another process wrote since is never appended to.
std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath);

class SecretFile {
 public:
  virtual ~SecretFile() = default;
  virtual JournalFileText read() = 0;
  // Makes the file, which must not exist yet, readable and writable by this user alone from its
  // first moment, and returns once the bytes are on the disk; false and the reason otherwise.
  [[nodiscard]] virtual bool create(std::span<const std::uint8_t> bytes, std::string& error) = 0;
  [[nodiscard]] virtual bool remove(std::string& error) = 0;
};

// The secret's file on this system, by its full path (UTF-8).
std::unique_ptr<SecretFile> fileSecretFile(std::string path);

}  // namespace outcomes
