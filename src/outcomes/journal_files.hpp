#pragma once
// Which journal files in the home folder a serving copy writes, by the port it serves. Every copy
// of one user, whatever its port, writes the same two.
#include <string>
#include <string_view>

namespace outcomes {

struct JournalFileNames {
  std::string current;
  std::string older;  // the current file becomes this one at a rollover
};

JournalFileNames journalFileNames(std::string_view port);

}  // namespace outcomes
