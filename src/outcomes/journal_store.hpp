#pragma once
// The two files an operations journal lives in: the current one, appended to, and the one older
// file it rolls over into.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "failure/failure.hpp"

namespace outcomes {

// A file as reading it found it. A file that exists but cannot be read (held open without sharing,
// no permission) is not the same as one that does not exist: its operations are still somewhere.
struct JournalFileText {
  enum class State { missing, read, unreadable };
  State state = State::missing;
  std::string text;   // when read
  std::string error;  // when unreadable: the system's reason
};

// A whole file on this system, by its full path (UTF-8), read as the journal's files are read: the
// secret's file beside them is read so too.
JournalFileText readFileText(const std::string& path);

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // Appends the bytes to the current file and returns once they are on the disk, or says why they
  // may not be.
  virtual failure::Result<void> appendDurably(std::string_view bytes) = 0;
  // Appends the bytes to the current file without waiting for the disk: a power cut may lose them.
  virtual failure::Result<void> append(std::string_view bytes) = 0;
  // The current file's size in bytes; 0 when it does not exist yet.
  virtual std::uint64_t currentSize() = 0;
  // The current file's size as the journal read it (0: missing). A store on files that another
  // process may open appends only while the file is as its own lines left it: one that another
  // process appended to has ids this journal never read.
  virtual void expectCurrentSize(std::uint64_t) {}
  // Whether the current file is open for appending now: no other opening for appending succeeds then.
  virtual bool holdsCurrent() const { return false; }
  // The current file becomes the older one (the older one before it is dropped).
  virtual failure::Result<void> rollOver() = 0;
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

}  // namespace outcomes
