#pragma once
// A zip archive in memory: each entry deflated (zlib), its name in UTF-8, one modification time for
// all, as the MS-DOS fields keep it (years 1980-2107, even seconds). Without the zip64 extension,
// so every entry and the whole archive stay under 4 GiB.
#include <span>
#include <string>

#include "failure/failure.hpp"
#include "platform/platform.hpp"

namespace support {

struct ZipEntry {
  std::string name;  // UTF-8, "/" between folders
  std::string bytes;
};

// The archive's bytes, or why it cannot be made (an entry or the whole too large, zlib's failure).
failure::Result<std::string> zipArchive(std::span<const ZipEntry> entries, const platform::LocalTime& modified);

}  // namespace support
