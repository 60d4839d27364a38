#pragma once
// What the technician's status page tells: each fact as its owner gave it, gathered by the entry at
// every request. Plain values, so that the page can be rendered and tested without the system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace status {

struct OriginFacts {
  enum class Policy { anyOrigin, listed, programsOnly };
  Policy policy = Policy::anyOrigin;
  std::vector<std::string> allowed;  // when listed
};

struct LibraryFacts {
  enum class FoundIn { programFolder, systemFolder, windowsFolder, pathVariable, unknown };
  std::string path;  // empty when the system could not tell
  std::string version;
  bool simulator = false;
  FoundIn foundIn = FoundIn::unknown;
};

// The last time the library could not serve an operation, until a load succeeds.
struct LibraryFailureFacts {
  enum class Kind { notFound, notLoadable, exportMissing };
  Kind kind = Kind::notFound;
  std::string when;
  std::string text;                   // what the tray told the cashier
  std::string path;                   // the file found or loaded; empty when none
  std::vector<std::string> searched;  // the folders the load searched, in its order
  std::string exportName;             // the missing export, for exportMissing
  std::string error;                  // the system's text
};

struct JournalFileFacts {
  std::string path;
  bool exists = false;
  std::uint64_t size = 0;
  bool readable = false;
  bool writable = false;
};

struct WriteFailure {
  std::string error;
  std::string when;
};

// An ended operation whose end line the journal keeps in memory until the file can be written.
struct UnwrittenEndFacts {
  std::int64_t id = 0;
  std::string operacion;
};

// A journal file that could not be read at the start and still cannot be: its operations are not
// among the recent ones, nor known to the lookup.
struct UnreadFileFacts {
  std::string file;   // its name
  std::string error;  // the system's reason
};

struct JournalFacts {
  std::vector<JournalFileFacts> files;  // the current one, then the older one
  std::optional<UnreadFileFacts> unread;
  bool failingNow = false;
  std::optional<WriteFailure> lastWriteFailure;
  std::vector<UnwrittenEndFacts> unwrittenEnds;
};

struct OperationFacts {
  std::int64_t id = 0;
  std::string operacion;
  std::string estado;
  std::string importe;
  std::string numero;
  std::string inicio;
  std::string fin;
  std::optional<bool> entregada;
};

// The log while its records cannot be written: the last reason, since when, how many were lost.
struct LogWriteFailureFacts {
  std::string error;
  std::string since;
  std::uint64_t dropped = 0;
};

struct LogFacts {
  std::string path;
  std::optional<LogWriteFailureFacts> failing;  // until a record is written again
};

enum class RefusalKind { origin, host };

struct RefusalFacts {
  RefusalKind kind = RefusalKind::origin;
  std::string value;
  std::uint64_t times = 0;
  std::string last;
};

// The end of a serving process that the supervising one started the next after.
struct CrashFacts {
  std::string when;
  std::string head;  // the first lines of its crash report, or its exit status
};

struct ProcessFacts {
  std::uint32_t serving = 0;
  std::optional<std::uint32_t> parent;  // nullopt when the system could not tell
  std::string startedAt;
  std::int64_t uptimeSeconds = 0;
  std::uint32_t restarts = 0;  // of the serving process, since the program started
  std::optional<CrashFacts> lastCrash;
};

// One list policy of one browser, as the registry holds it.
struct BrowserPolicyFacts {
  std::string browser;  // "Chrome", "Edge"
  std::string policy;   // "LocalNetworkAccessAllowedForUrls", ...
  std::string key;      // the registry key that holds the list
  bool present = false;              // whether the key exists
  std::vector<std::string> entries;  // its values, in the order of their names
  std::vector<std::string> listed;   // the program's allowed origins that an entry names
  std::vector<std::string> missing;  // and those that none names
};

struct StatusFacts {
  std::string version;
  std::string listensOn;  // ip:port
  OriginFacts origins;
  std::optional<LibraryFacts> library;  // once loaded, at the first operation
  std::optional<LibraryFailureFacts> libraryFailure;
  JournalFacts journal;
  LogFacts log;
  std::optional<OperationFacts> running;
  std::vector<OperationFacts> recent;  // newest first
  std::vector<RefusalFacts> refusals;  // most recent first
  ProcessFacts processes;
  std::vector<BrowserPolicyFacts> policies;
};

}  // namespace status
