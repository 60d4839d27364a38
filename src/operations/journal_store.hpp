#pragma once
// The two files an operations journal lives in: the current one, appended to, and the one older
// file it rolls over into.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace operations {

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // Appends the bytes to the current file and returns once they are on the disk; false and the
  // reason when they may not be.
  [[nodiscard]] virtual bool appendDurably(std::string_view bytes, std::string& error) = 0;
  // The current file's size in bytes; 0 when it does not exist yet.
  virtual std::uint64_t currentSize() = 0;
  // The current file becomes the older one (the older one before it is dropped).
  [[nodiscard]] virtual bool rollOver(std::string& error) = 0;
  // A file's whole text; empty when it does not exist or cannot be read.
  virtual std::string readOlder() = 0;
  virtual std::string readCurrent() = 0;
};

// The journal's files on this system, by their full paths (UTF-8).
std::unique_ptr<JournalStore> fileJournalStore(std::string currentPath, std::string olderPath);

}  // namespace operations
