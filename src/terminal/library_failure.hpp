#pragma once
// Why the payment library could not serve an operation, in the words of the log and of the cashier,
// and which failures deserve a notification. Portable; the binding gathers the facts (library.cpp).
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

struct LibraryFailure {
  enum class Kind { notFound, notLoadable, exportMissing };
  Kind kind = Kind::notFound;
  std::string fileName;               // the bare name the program loads
  std::string path;                   // the file found (notLoadable) or loaded (exportMissing); else empty
  std::vector<std::string> searched;  // the folders the load searched, in its order (not for exportMissing)
  std::string exportName;             // exportMissing only
  std::string error;                  // the system's text for the failure
};

// The log record, naming the file and the folders searched (or the loaded file for a missing export):
// "dllZelkaLatente.dll is in none of the folders searched: C:\a; C:\windows\system32; C:\windows".
std::string failureRecord(const LibraryFailure& failure);

// What the cashier is told, in Spanish: "No se encuentra dllZelkaLatente.dll en C:\a" (the first
// folder searched, the program's own), "No se puede cargar dllZelkaLatente.dll de C:\a: <error>",
// "Falta la función fnDllOperPinPad en dllZelkaLatente.dll".
std::string failureNotice(const LibraryFailure& failure);

// The same notice in three parts, lead + folder + tail, so that a narrow place can shorten the folder
// alone. The folder is empty for a missing export.
struct NoticeParts {
  std::string lead;
  std::string folder;
  std::string tail;
};
NoticeParts failureNoticeParts(const LibraryFailure& failure);

// One notification for each kind of failure (each missing export apart) until a load succeeds; every
// call of an operation fails again, and a notification per request would bury the till. Used from
// every library thread at once.
class FailureNotices {
 public:
  // Whether this failure is the first of its kind since the last successful load.
  bool firstOfItsKind(const LibraryFailure& failure);
  void libraryLoaded();

 private:
  std::mutex lock_;
  std::set<std::string> told_;
};

}  // namespace terminal
