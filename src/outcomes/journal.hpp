#pragma once
// The operations journal: every gated operation, from before the library is called to whether its
// answer reached the client, in operaciones.jsonl beside the log, one JSON object a line. A till
// that lost an answer asks it (lookup) before it tries again, and a program that ended during an
// operation leaves it there as interrupted.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "outcomes/journal_index.hpp"
#include "outcomes/journal_store.hpp"
#include "platform/platform.hpp"

namespace outcomes {

// A request member as the journal records it: its name and its trimmed value.
struct RecordedMember {
  std::string_view name;
  std::string_view value;
};

// What an operation ended with: the result text (a payment or refund) or the start call's integer.
using OperationResult = std::variant<std::string, std::int32_t>;

// What start() did.
struct JournalStart {
  std::optional<OperationId> id;  // nullopt: the start line is not on the disk
  std::string error;              // why, when id is nullopt (one line, e.g. the system's message)
};

// An operation recorded with an idempotency key, as a request with that key needs it.
struct KeyedOperation {
  struct Running {};  // at the library now
  struct Answered {   // ended with a result or a return value
    OperationResult result;
  };
  struct NotCalled {};    // ended with an error: the library was not called
  struct Unknown {};      // what the library did is not known
  struct Interrupted {};  // the program ended during it
  using State = std::variant<Running, Answered, NotCalled, Unknown, Interrupted>;

  OperationId id;
  std::string huella;      // the request's fingerprint
  std::string secretName;  // of the secret huella was keyed with; empty: a plain SHA-256
  State state;
};

// An operation as a technician's overview shows it: its amount and invoice number, never its other
// members, its key or its result.
struct OperationSummary {
  OperationId id = 0;
  std::string operacion;
  std::string estado;   // as the lookup says it: "en curso", "terminada", "desconocido", "interrumpida"
  std::string importe;  // empty when the request had none
  std::string numero;
  std::string inicio;  // as the line holds it
  std::string fin;     // empty while it has not ended
  std::optional<bool> entregada;  // nullopt until the answer was given or lost
};

// A line that could not be written: why, and when (the local time, as the lines hold it).
struct JournalWriteFailure {
  std::string error;
  std::string when;
};

// The write state as the tray tells it.
struct JournalWriteState {
  std::optional<std::string> failure;  // while lines cannot be written: why
  std::size_t endsWaiting = 0;         // ended operations whose end line is not on the disk yet
};

// An ended operation whose end line could not be written yet: its answer went out, and lookups
// answer its outcome from memory until the line is on the disk.
struct UnwrittenEnd {
  OperationId id;
  std::string operacion;
  std::string endLine;
};

// A file that could not be read at opening still cannot be: it may hold the key.
struct UnreadableJournal {};

// Which file could not be read at opening, and the system's reason.
struct UnreadJournalFile {
  std::string file;  // "operaciones.jsonl" or "operaciones.1.jsonl"
  std::string error;
};

// What the journal holds for an idempotency key: its operation, or that it cannot tell yet.
using KeyInJournal = std::variant<KeyedOperation, UnreadableJournal>;

class Journal {
 public:
  // The local time, for the lines.
  using Clock = std::function<platform::LocalTime()>;
  // Milliseconds since 1970: where ids go on when the files cannot be read at opening.
  using UtcClock = std::function<std::int64_t()>;
  using WriteStateListener = std::function<void(const JournalWriteState& state)>;
  using ChangeListener = std::function<void()>;

  // Past this, the file becomes operaciones.1.jsonl and a new one begins.
  static constexpr std::uint64_t kRollOverBytes = 10 * 1024 * 1024;
  // The pauses between the tries of a start or end line, one second in all: antivirus and backup
  // tools hold a file for moments like these.
  static constexpr std::array<std::chrono::milliseconds, 6> kLineRetryPauses = {
      std::chrono::milliseconds(50),  std::chrono::milliseconds(100), std::chrono::milliseconds(150),
      std::chrono::milliseconds(200), std::chrono::milliseconds(250), std::chrono::milliseconds(250)};
  // Between the background tries of end lines kept in memory.
  static constexpr std::chrono::seconds kKeptEndRetryPause{1};

  explicit Journal(Clock clock = platform::localNow, std::uint64_t rollOverBytes = kRollOverBytes,
                   UtcClock utcClock = millisecondsSince1970);

  // Other clocks, while no operation runs: a simulation sets the computer's clock as it pleases.
  void useClocks(Clock clock, UtcClock utcClock);

  // Keeps the journal in this store from now on, going on from the last id it holds; reads both
  // files once, into the index that lookups answer from. Without a store nothing is written and
  // nothing can be looked up.
  void useStore(std::unique_ptr<JournalStore> store);

  // The start line, on the disk before the library is called; tries again for up to a second (the
  // store waits between the tries) before it gives up. A member named "firma" (the signing key) is
  // never recorded.
  JournalStart start(std::string_view operacion, std::span<const RecordedMember> members);
  // The end line, on the disk before the answer's first byte goes out; tried like a start line. The
  // operation happened, so its answer must still go out when the line cannot be written: the line is
  // then kept in memory (lookups answer from it) and written before any later line, by
  // writeKeptEnds() or the next line that can be written.
  void end(OperationId id, const OperationResult& result);
  // A library call that failed (the library or its export could not be loaded): the end line holds
  // the error instead of a result, and no answer goes out. The library was not called.
  void fail(OperationId id, std::string_view error);
  // The library was called but what it did is not known (its call failed on the way): the end line
  // says "desconocido" and why.
  void unknown(OperationId id, std::string_view reason);
  // Whether the answer reached the client; not waited for on the disk.
  void delivered(OperationId id, bool reachedClient);

  // The latest operation (the latest whose "numero" is that value, when one is given) as a JSON
  // object: id, operacion, estado ("en curso", "terminada", "desconocido", "interrumpida"), inicio,
  // fin, the recorded members, resultado or retorno (or error), entregada. nullopt when there is
  // none. Answered from memory. While a file that could not be read at opening still cannot be,
  // what it may hold is not known: a lookup that finds nothing started since answers
  // {"estado":"desconocido","error":"<file> cannot be read: <why>"}.
  std::optional<std::string> lookup(std::optional<std::string_view> numero);

  // The latest operation recorded with that idempotency key, as the lookup answers it.
  std::optional<std::string> lookupByClave(std::string_view clave);
  // The latest operation recorded with that idempotency key, however long ago (the two files bound
  // how many are held: a clock set forward must not make a payment new again); nullopt when none.
  // While a file that could not be read at opening still cannot be, a key not started since is
  // UnreadableJournal: the file may hold it.
  std::optional<KeyInJournal> keyed(std::string_view clave);

  // The operation under way, if one is (its id and its operacion).
  std::optional<std::pair<OperationId, std::string>> inProgress() const;

  // The newest operations, newest first, at most count; and the one at the library now. From
  // memory only: never reads the files, so a reader waits at most for a line being written.
  std::vector<OperationSummary> recent(std::size_t count) const;
  std::optional<OperationSummary> running() const;
  // While a file that could not be read at opening still cannot be (it is read again first), which
  // one and why: its operations are missing from recent() and from the lookups until then.
  std::optional<UnreadJournalFile> unreadFile();

  // One try to write the end lines kept in memory; true when none is left.
  bool writeKeptEnds();
  // Writes the kept end lines in the background: waits until one is kept, then tries once every
  // kKeptEndRetryPause (the store opens the file anew after a failure) until all are on the disk.
  // Never returns: the entry runs it on a thread of its own.
  [[noreturn]] void keepWritingKeptEnds();
  // The ended operations whose end line is not on the disk yet, oldest first.
  std::vector<UnwrittenEnd> unwrittenEnds() const;

  // Whether lines cannot be written now, and the last line that could not be, with when.
  bool failingNow() const;
  std::optional<JournalWriteFailure> lastWriteFailure() const;
  // Whether this copy holds the current file open for appending now.
  bool holdsCurrentFile() const;

  // The write state, for the tray: called when writes start failing, when they succeed again and
  // when the count of end lines kept in memory changes (only on changes), and at once when writes
  // fail already. Never called with the journal's lock held.
  void setWriteStateListener(WriteStateListener listener);

  // Called after an operation started, ended or was delivered, and when the write state changes,
  // without the journal's lock held; it must only take note (the caller's answer may still wait).
  void setChangeListener(ChangeListener listener);
  // Told of each operation that ends "desconocido", once its end is recorded: the cashier must check
  // the terminal. Set it before the first operation can run; never called with the journal's lock held.
  using UnknownOutcomeListener = std::function<void(const OperationSummary& operation)>;
  void setUnknownOutcomeListener(UnknownOutcomeListener listener);

  static std::int64_t millisecondsSince1970();

 private:
  enum class Durability { flushed, written };

  void readFiles(JournalStore& store, std::unique_lock<std::mutex>& hold, JournalFileText& older,
                 JournalFileText& current);
  void indexFiles(const JournalFileText& older, const JournalFileText& current);
  std::unique_lock<std::mutex> lockCompletingIndex();
  bool write(std::string_view line, Durability durability, std::string& error);
  bool writeTrying(std::unique_lock<std::mutex>& hold, std::string_view line, std::string& error);
  void keepEnd(OperationId id, std::string endLine, std::string_view error);
  std::string keptEndLines() const;
  void rollOver();
  std::string startLinesAgain() const;
  void writeEnd(OperationId id, boost::json::object line);
  void reportWriteState();
  void reportChange();
  std::optional<std::string> lookupWith(std::optional<std::size_t> key, std::string_view value);

  Clock clock_;
  const std::uint64_t rollOverBytes_;
  UtcClock utcClock_;
  mutable std::mutex lock_;
  // Shared with the readings and the pauses made without the lock, which a new store must not pull
  // from under them.
  std::shared_ptr<JournalStore> store_;
  // Counts what may have changed the files (writes, rollovers): a reading made without the lock
  // while it changed may lack a line.
  std::uint64_t fileChanges_ = 0;
  OperationId lastId_ = 0;
  // The operations at the library now: their operacion, and their start line as a rollover writes
  // it again.
  struct RunningOperation {
    std::string operacion;
    std::string startLineAgain;
  };
  std::map<OperationId, RunningOperation> running_;
  // Ended operations whose end line is not on the disk yet: their operacion, their start line as a
  // rollover writes it again, and their end line.
  struct KeptEnd {
    RunningOperation started;
    std::string endLine;
  };
  std::map<OperationId, KeptEnd> keptEnds_;
  std::condition_variable endKept_;
  // The file began after a rollover and does not hold the running operations' start lines yet.
  bool startLinesOwed_ = false;
  OperationIndex index_;
  // A file that could not be read at opening: why, and the index's place of the first start since.
  // Its operations are not in the index until it can be read.
  struct Unread {
    UnreadJournalFile file;
    std::string reason;
    std::uint64_t firstOrderSince;
  };
  std::optional<Unread> unread_;
  // The current file may end in part of a line (a power cut, a write that failed): the next line
  // begins with a line end of its own.
  bool mayEndTorn_ = false;
  std::optional<std::string> writeFailure_;
  std::optional<JournalWriteFailure> lastWriteFailure_;

  std::mutex listenerLock_;  // taken before lock_, never inside it
  WriteStateListener listener_;
  ChangeListener changeListener_;
  UnknownOutcomeListener unknownOutcomeListener_;
  bool reportedFailing_ = false;
  std::size_t reportedEndsWaiting_ = 0;
};

}  // namespace outcomes
