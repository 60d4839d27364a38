/*
 * Turns parsed journal lines into operations and keeps them findable by id, by starting order and
 * by lookup value. A start line goes through startedBy and then started or startedAgain, and an
 * end line through endingOf and then ended. The operations live in byId_, while byOrder_ and
 * latestByKey_ hold only ids that lead back to it. Each start line takes the next order number,
 * and comparing it with a stored place tells a current operation from a stale one. A rollover
 * drops operations by their file number and then repairs both side structures.
 */
#include "outcomes/journal_index.hpp"

#include <algorithm>
#include <limits>

namespace outcomes {
namespace {

namespace json = boost::json;

// An operation's values of the lookup keys among its recorded members, in the order of kLookupKeys;
// nullopt where it has none that is a text. They point into the operation.
using LookupKeyValues = std::array<std::optional<std::string_view>, kLookupKeys.size()>;

// The views are valid only while the operation and its members stay in place, so callers copy a
// value into a string before using it as a map key.
LookupKeyValues lookupKeysOf(const IndexedOperation& operation) {
  LookupKeyValues keys;
  for (std::size_t key = 0; key < kLookupKeys.size(); ++key)
    for (const RecordedField& member : operation.members)
      if (member.name == kLookupKeys[key] && member.value.is_string()) keys[key] = member.value.get_string();
  return keys;
}

// Keeps the later narrowing cast exact: 2147483647 fits, while 2147483648 does not, and an end
// line with it is held whole as EndedOtherwise.
bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

IndexedOperation startedBy(json::object startLine) {
  IndexedOperation operation;
  for (json::key_value_pair& member : startLine) {
    if (member.key() == "id" || member.key() == kWrittenAgainMember) continue;
    if (member.key() == kFingerprintMember || member.key() == kSecretNameMember) {
      std::string& kept = member.key() == kFingerprintMember ? operation.huella : operation.secretName;
      // A value that is not a text leaves the field empty, and the member is still kept out of
      // members, so it is not shown as a request's member.
      if (member.value().is_string()) kept = member.value().get_string();
    } else if (member.key() == "operacion")
      operation.operacion = std::move(member.value());
    else if (member.key() == "inicio")
      operation.inicio.emplace(std::move(member.value()));
    else
      operation.members.push_back({std::string(member.key()), std::move(member.value())});
  }
  return operation;
}

// The line must have a fin, since at() throws without one. The pointers below look into endLine,
// so it may be moved only once every other shape has been ruled out.
Ending endingOf(json::object endLine) {
  LineTime fin(endLine.at("fin"));
  const json::value* estado = endLine.if_contains("estado");
  const json::value* resultado = endLine.if_contains("resultado");
  const json::value* retorno = endLine.if_contains("retorno");
  const json::value* error = endLine.if_contains("error");
  // The lines this program writes: one of resultado, retorno and error, or estado and error.
  if (!estado && !retorno && !error && resultado && resultado->is_string())
    return EndedWithResult{std::move(fin), std::string(resultado->get_string())};
  if (!estado && !resultado && !error && retorno && retorno->is_int64() && fitsInt32(retorno->get_int64()))
    return EndedWithReturn{std::move(fin), static_cast<std::int32_t>(retorno->get_int64())};
  if (!estado && !resultado && !retorno && error && error->is_string())
    return EndedWithError{std::move(fin), std::string(error->get_string())};
  if (estado && estado->is_string() && estado->get_string() == "desconocido" && !resultado && !retorno && error &&
      error->is_string())
    return EndedUnknown{std::move(fin), std::string(error->get_string())};
  return EndedOtherwise{std::move(fin), std::make_unique<const json::object>(std::move(endLine))};
}

void OperationIndex::started(OperationId id, IndexedOperation operation) {
  // The earlier operation has to go first, because emplace leaves an existing id untouched. Its
  // place stays in byOrder_: if id 7 moves from order 3 to order 9, the place {3, 7} no longer
  // matches and heldAt passes over it.
  if (auto earlier = byId_.find(id); earlier != byId_.end()) forget(earlier);
  operation.file = currentFile_;
  operation.order = nextOrder_++;
  const Entry& held = *byId_.emplace(id, std::move(operation)).first;
  byOrder_.push_back({held.second.order, id});
  remember(held);
}

void OperationIndex::startedAgain(OperationId id, IndexedOperation operation) {
  // Only the file number changes; the repeated line's contents are dropped, so an ending or
  // delivery already recorded survives.
  if (auto held = byId_.find(id); held != byId_.end())
    held->second.file = currentFile_;
  else
    started(id, std::move(operation));
}

void OperationIndex::ended(OperationId id, Ending ending) {
  if (auto operation = byId_.find(id); operation != byId_.end()) operation->second.ending = std::move(ending);
}

void OperationIndex::delivered(OperationId id, bool reachedClient) {
  if (auto operation = byId_.find(id); operation != byId_.end()) operation->second.delivered = reachedClient;
}

// With currentFile_ at 2, running operations move to file 3, those still at file 1 are forgotten,
// and the rest of file 2 become the older file's. The running ones must be moved first, or one
// started in file 1 would be forgotten.
void OperationIndex::rolledOver(std::span<const OperationId> running) {
  for (const OperationId id : running)
    if (auto held = byId_.find(id); held != byId_.end()) held->second.file = currentFile_ + 1;
  // Before the rollover, the older file's operations are those of the file before the current one.
  std::uint64_t forgottenBefore = 0;
  for (auto operation = byId_.begin(); operation != byId_.end();) {
    // Taken before forget, which erases the node and invalidates its iterator.
    auto next = std::next(operation);
    if (operation->second.file < currentFile_) {
      // One past the highest forgotten order. If order 5 is forgotten and order 2 is kept with the
      // same value, this is 6, so order 2 is remembered again below; it stays 0 when nothing is
      // forgotten.
      forgottenBefore = std::max(forgottenBefore, operation->second.order + 1);
      forget(operation);
    }
    operation = next;
  }
  ++currentFile_;
  // Must come before the loop below, which dereferences heldAt without a check and so needs every
  // remaining place to be held.
  std::erase_if(byOrder_, [this](const Place& place) { return heldAt(place) == nullptr; });
  // One started before a forgotten one and kept (its start line written again) may be the latest
  // with its value again.
  for (auto place = byOrder_.begin(); place != byOrder_.end() && place->first < forgottenBefore; ++place)
    remember(*heldAt(*place));
}

const OperationIndex::Entry* OperationIndex::latest() const {
  const std::vector<const Entry*> last = newest(1);
  return last.empty() ? nullptr : last.front();
}

// Stale places do not use up the count. The pointers lead to map nodes, so they last until their
// operation is forgotten, even if others are added.
std::vector<const OperationIndex::Entry*> OperationIndex::newest(std::size_t count) const {
  std::vector<const Entry*> entries;
  for (auto place = byOrder_.rbegin(); place != byOrder_.rend() && entries.size() < count; ++place)
    if (const Entry* held = heldAt(*place)) entries.push_back(held);
  return entries;
}

const OperationIndex::Entry* OperationIndex::find(OperationId id) const {
  auto operation = byId_.find(id);
  return operation == byId_.end() ? nullptr : &*operation;
}

// The key is an unchecked position in kLookupKeys, so it must be below its size.
const OperationIndex::Entry* OperationIndex::latestWith(std::size_t key, std::string_view value) const {
  const auto& latest = latestByKey_[key];
  auto found = latest.find(std::string(value));
  if (found == latest.end()) return nullptr;
  auto operation = byId_.find(found->second);
  return operation == byId_.end() ? nullptr : &*operation;
}

// Makes the operation the one a lookup by each of its keys finds, unless one started later holds it.
void OperationIndex::remember(const Entry& operation) {
  const auto& [id, held] = operation;
  const LookupKeyValues keys = lookupKeysOf(held);
  for (std::size_t key = 0; key < keys.size(); ++key) {
    if (!keys[key]) continue;
    auto [latest, added] = latestByKey_[key].try_emplace(std::string(*keys[key]), id);
    // at() relies on forget having removed a value's entry before its operation. Comparing orders
    // rather than ids keeps the result right when a clock set back gives a later operation a lower
    // id.
    if (!added && byId_.at(latest->second).order < held.order) latest->second = id;
  }
}

void OperationIndex::forget(ById::iterator operation) {
  const LookupKeyValues keys = lookupKeysOf(operation->second);
  for (std::size_t key = 0; key < latestByKey_.size(); ++key) {
    if (!keys[key]) continue;
    auto latest = latestByKey_[key].find(std::string(*keys[key]));
    // The value may by now belong to an operation started later, whose entry must stay. The
    // operation itself is erased last because keys points into it.
    if (latest != latestByKey_[key].end() && latest->second == operation->first) latestByKey_[key].erase(latest);
  }
  byId_.erase(operation);
}

const OperationIndex::Entry* OperationIndex::heldAt(const Place& place) const {
  auto held = byId_.find(place.second);
  return held != byId_.end() && held->second.order == place.first ? &*held : nullptr;
}

}  // namespace outcomes
