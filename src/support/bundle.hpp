#pragma once
// The support bundle: what support asks for, in one zip archive named with its date and time. What
// goes in is chosen here; the entry gathers the texts and the Windows side reads the files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"
#include "support/zip_archive.hpp"

namespace support {

// How much of the log's end the bundle takes.
inline constexpr std::size_t kLogTailBytes = 4 * 1024 * 1024;

// A file of the home folder as read for the bundle: its bytes, or why it could not be read.
struct ReadFile {
  std::string name;
  failure::Result<std::string> bytes;
};

struct BundleContents {
  ReadFile log;                       // its last kLogTailBytes at most (logTail)
  std::vector<ReadFile> journalFiles;  // every copy's
  std::string statusJson;             // the status page's JSON
  std::string versions;               // the program's and the library's
  std::string options;                // the command line as read
};

// The end of a log of logSize bytes whose last bytes are tail: from the first whole line of tail
// on when the log's start is left out, so that no record starts cut.
std::string_view logTail(std::string_view tail, std::uint64_t logSize);

// The archive's entries: log.txt, the journal files by their names, estado.json, versiones.txt,
// opciones.txt, and, when a file could not be read, no-incluido.txt saying which and why.
std::vector<ZipEntry> bundleEntries(BundleContents contents);

// "ZELKA proxy soporte 2027-01-04 15-30-12.zip"; a second bundle within the same second is
// " (2)" before ".zip", and so on.
std::string bundleFileName(const platform::LocalTime& when, int attempt);

}  // namespace support
