#pragma once
// The operations journal's files of the copy serving a port (the secret file beside them is shared).
// Each serving copy owns its journal, so a copy on another port has files of its own; the default
// port's keep the names they always had, where an upgrade finds them.
#include <string>
#include <string_view>

namespace outcomes {

struct JournalFileNames {
  std::string current;
  std::string older;  // what the current file rolls over into
};

// defaultPort: the port a copy serves when told none (the command line's default).
JournalFileNames journalFileNames(std::string_view port, std::string_view defaultPort);

// Whether a file of the home folder is a journal file of some copy, current or older, as
// journalFileNames names them (not the secret file beside them). Letter case counts as it does not
// on Windows.
bool isJournalFileName(std::string_view name);

}  // namespace outcomes
