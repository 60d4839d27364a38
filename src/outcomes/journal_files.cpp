#include "outcomes/journal_files.hpp"

namespace outcomes {

JournalFileNames journalFileNames(std::string_view) { return {"operaciones.jsonl", "operaciones.1.jsonl"}; }

}  // namespace outcomes
