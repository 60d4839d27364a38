#pragma once
// The operations of both journal files in memory, by id and by the recorded members that lookups
// search by, so that a lookup never reads the disk. It holds what the files hold, no more: at a
// rollover it forgets the operations that only the dropped file held.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace outcomes {

using OperationId = std::int64_t;

// The recorded members an operation can be looked up by. Another one (an idempotency key, say) is
// one more name here, and a lookup that passes its position.
inline constexpr std::array<std::string_view, 2> kLookupKeys = {"numero", "clave"};
inline constexpr std::size_t kNumeroKey = 0;
inline constexpr std::size_t kClaveKey = 1;
// An operation's values of those members, in the same order; nullopt where it has none.
using LookupKeyValues = std::array<std::optional<std::string>, kLookupKeys.size()>;

struct IndexedOperation {
  std::uint64_t file = 0;  // the file that holds its start line, as a count of rollovers
  std::string startLine;   // as written, without its line end
  std::string endLine;     // empty until it ended
  std::optional<bool> delivered;
  LookupKeyValues keys;
};

class OperationIndex {
 public:
  using Entry = std::pair<const OperationId, IndexedOperation>;

  void clear();
  // A start line in the current file. A second start line of the same id starts it afresh.
  void started(OperationId id, std::string startLine, LookupKeyValues keys);
  // Lines about an operation that the index does not hold (its start line went with a dropped
  // file) are passed over.
  void ended(OperationId id, std::string endLine);
  void delivered(OperationId id, bool reachedClient);
  // The current file became the older one, and the older one was dropped.
  void rolledOver();

  // The latest operation, or the latest whose key at that position has that value; null when none.
  const Entry* latest() const;
  const Entry* latestWith(std::size_t key, std::string_view value) const;
  std::size_t size() const { return byId_.size(); }

 private:
  void forget(std::map<OperationId, IndexedOperation>::iterator operation);

  std::uint64_t currentFile_ = 1;
  std::map<OperationId, IndexedOperation> byId_;
  // Ids only grow, so the latest operation with a value is the only one a lookup needs; when it is
  // forgotten, the earlier ones with that value were in the same dropped file or before it.
  std::array<std::unordered_map<std::string, OperationId>, kLookupKeys.size()> latestByKey_;
};

}  // namespace outcomes
