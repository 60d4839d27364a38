#pragma once
// The operations of both journal files in memory, by id and by the recorded members that lookups
// search by, so that a lookup never reads the disk. Each line is read once, when it is indexed: an
// operation is held as what its lines say. The index holds what the files hold, no more: at a
// rollover it forgets the operations that only the dropped file held.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
  std::uint64_t file = 0;        // the file that holds its start line, as a count of rollovers
  boost::json::value operacion;  // a text, unless another version wrote another type
  std::optional<LineTime> inicio;
  std::vector<RecordedField> members;  // in the order of the line
  std::string huella;                  // empty when the request had no fingerprint
  std::string secretName;              // empty when huella is a plain SHA-256, or there is none
  Ending ending;
  std::optional<bool> delivered;
};

// What a start line (one with an id and an operacion) says.
IndexedOperation startedBy(boost::json::object startLine);
// What an end line (one with an id and a fin) says.
Ending endingOf(boost::json::object endLine);

class OperationIndex {
 public:
  using Entry = std::pair<const OperationId, IndexedOperation>;

  // A start line in the current file. A second start line of the same id starts it afresh.
  void started(OperationId id, IndexedOperation operation);
  // Lines about an operation that the index does not hold (its start line went with a dropped
  // file) are passed over.
  void ended(OperationId id, Ending ending);
  void delivered(OperationId id, bool reachedClient);
  // The current file became the older one, and the older one was dropped.
  void rolledOver();

  // The latest operation, or the latest whose key at that position has that value; null when none.
  const Entry* latest() const;
  const Entry* latestWith(std::size_t key, std::string_view value) const;
  const Entry* find(OperationId id) const;
  std::size_t size() const { return byId_.size(); }
  // From the newest operation to the oldest.
  std::map<OperationId, IndexedOperation>::const_reverse_iterator newest() const { return byId_.rbegin(); }
  std::map<OperationId, IndexedOperation>::const_reverse_iterator oldestEnd() const { return byId_.rend(); }

 private:
  void forget(std::map<OperationId, IndexedOperation>::iterator operation);

  std::uint64_t currentFile_ = 1;
  std::map<OperationId, IndexedOperation> byId_;
  // Ids only grow, so the latest operation with a value is the only one a lookup needs; when it is
  // forgotten, the earlier ones with that value were in the same dropped file or before it.
  std::array<std::unordered_map<std::string, OperationId>, kLookupKeys.size()> latestByKey_;
};

}  // namespace outcomes
