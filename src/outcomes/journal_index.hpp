#pragma once
// The operations of both journal files in memory, by id, in the order their start lines were
// appended and by the recorded members that lookups search by, so that a lookup never reads the
// disk. Each line is read once, when it is indexed: an operation is held as what its lines say. The
// index holds what the files hold, no more: at a rollover it forgets the operations that only the
// dropped file held, but never a running one (its start line is written again into the new file).
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "outcomes/line_time.hpp"

namespace outcomes {

using OperationId = std::int64_t;

// The recorded members an operation can be looked up by: the invoice number and the idempotency key.
// Another one is one more name here, and a lookup that passes its position.
inline constexpr std::array<std::string_view, 2> kLookupKeys = {"numero", "clave"};
inline constexpr std::size_t kNumeroKey = 0;
inline constexpr std::size_t kClaveKey = 1;

// The members of a keyed start line that only the match of its key with a request reads: the
// fingerprint, and the name of the secret it was keyed with (none in lines written before
// fingerprints were keyed). No lookup shows them.
inline constexpr std::string_view kFingerprintMember = "huella";
inline constexpr std::string_view kSecretNameMember = "id_secreto";

// Marks a start line written again at a rollover for an operation running then: the same operation
// as the start line it repeats, not another one.
inline constexpr std::string_view kWrittenAgainMember = "reescrita";

// A member of a start line besides its id, operacion and inicio, and the fingerprint's: one of the
// request's, or its idempotency key (clave).
struct RecordedField {
  std::string name;
  boost::json::value value;  // a text, unless another version wrote another type
};

// How an operation ended, as its end line says, with the time of that line (fin).
struct NotEnded {};
// A payment or refund, with the library's result.
struct EndedWithResult {
  LineTime fin;
  std::string resultado;
};
// The start call, with its integer.
struct EndedWithReturn {
  LineTime fin;
  std::int32_t retorno;
};
// The library was not called.
struct EndedWithError {
  LineTime fin;
  std::string error;
};
// The library was called and what it did is not known ("estado":"desconocido").
struct EndedUnknown {
  LineTime fin;
  std::string reason;
};
// An end line that this program does not write (another version's, or one edited by hand), held
// whole: a lookup repeats its members as they are.
struct EndedOtherwise {
  LineTime fin;
  std::unique_ptr<const boost::json::object> line;
};
using Ending =
    std::variant<NotEnded, EndedWithResult, EndedWithReturn, EndedWithError, EndedUnknown, EndedOtherwise>;

struct IndexedOperation {
  std::uint64_t file = 0;        // the newest file that holds its start line, as a count of rollovers
  std::uint64_t order = 0;       // its place among the start lines, as they were appended
  boost::json::value operacion;  // a text, unless another version wrote another type
  std::optional<LineTime> inicio;
  std::vector<RecordedField> members;  // in the order of the line
  std::string huella;                  // empty when the request had no fingerprint
  std::string secretName;              // empty when huella is a plain SHA-256, or there is none
  Ending ending;
  std::optional<bool> delivered;
};

// What a start line (one with an id and an operacion) says; a start line written again says the same.
IndexedOperation startedBy(boost::json::object startLine);
// What an end line (one with an id and a fin) says.
Ending endingOf(boost::json::object endLine);

class OperationIndex {
 public:
  using Entry = std::pair<const OperationId, IndexedOperation>;

  // A start line in the current file: the latest operation. A second start line of the same id
  // starts it afresh.
  void started(OperationId id, IndexedOperation operation);
  // A start line written again at a rollover: the operation it names, when held, is now in the
  // current file too and keeps its place and its lines; otherwise it starts here.
  void startedAgain(OperationId id, IndexedOperation operation);
  // Lines about an operation that the index does not hold (its start line went with a dropped
  // file) are passed over.
  void ended(OperationId id, Ending ending);
  void delivered(OperationId id, bool reachedClient);
  // The current file became the older one, and the older one was dropped. The running operations
  // stay, in the new file, whichever file held their start lines.
  void rolledOver(std::span<const OperationId> running = {});

  // The operation started last, or the one started last whose key at that position has that value;
  // null when none. Ids only name operations: one taken from a clock set back is lower than earlier
  // ones.
  const Entry* latest() const;
  const Entry* latestWith(std::size_t key, std::string_view value) const;
  const Entry* find(OperationId id) const;
  std::size_t size() const { return byId_.size(); }
  // The place the next start line takes: what is held at or after it was started since.
  std::uint64_t nextOrder() const { return nextOrder_; }
  // At most count operations, the one started last first.
  std::vector<const Entry*> newest(std::size_t count) const;

 private:
  using ById = std::map<OperationId, IndexedOperation>;
  // A start line's place in the order, and its operation's id.
  using Place = std::pair<std::uint64_t, OperationId>;

  void remember(const Entry& operation);
  void forget(ById::iterator operation);
  // The operation started at that place, unless it was forgotten or started afresh since; or null.
  const Entry* heldAt(const Place& place) const;

  std::uint64_t currentFile_ = 1;
  std::uint64_t nextOrder_ = 0;
  ById byId_;
  // Oldest first; a place whose operation is no longer held there is passed over until the next
  // rollover clears it.
  std::vector<Place> byOrder_;
  // The operation started last with each value: the only one a lookup needs. A rollover that
  // forgets it finds the one started last among those it keeps.
  std::array<std::unordered_map<std::string, OperationId>, kLookupKeys.size()> latestByKey_;
};

}  // namespace outcomes
