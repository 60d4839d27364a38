#include "outcomes/journal_index.hpp"

namespace outcomes {

void OperationIndex::clear() {
  byId_.clear();
  for (auto& latest : latestByKey_) latest.clear();
}

void OperationIndex::started(OperationId id, std::string startLine, LookupKeyValues keys) {
  if (auto earlier = byId_.find(id); earlier != byId_.end()) forget(earlier);
  for (std::size_t key = 0; key < keys.size(); ++key) {
    if (!keys[key]) continue;
    OperationId& latest = latestByKey_[key].try_emplace(*keys[key], id).first->second;
    latest = std::max(latest, id);
  }
  byId_[id] = IndexedOperation{currentFile_, std::move(startLine), {}, std::nullopt, std::move(keys)};
}

void OperationIndex::ended(OperationId id, std::string endLine) {
  if (auto operation = byId_.find(id); operation != byId_.end()) operation->second.endLine = std::move(endLine);
}

void OperationIndex::delivered(OperationId id, bool reachedClient) {
  if (auto operation = byId_.find(id); operation != byId_.end()) operation->second.delivered = reachedClient;
}

void OperationIndex::rolledOver() {
  // Before the rollover, the older file's operations are those of the file before the current one.
  for (auto operation = byId_.begin(); operation != byId_.end();) {
    auto next = std::next(operation);
    if (operation->second.file < currentFile_) forget(operation);
    operation = next;
  }
  ++currentFile_;
}

const OperationIndex::Entry* OperationIndex::latest() const { return byId_.empty() ? nullptr : &*byId_.rbegin(); }

const OperationIndex::Entry* OperationIndex::latestWith(std::size_t key, std::string_view value) const {
  const auto& latest = latestByKey_[key];
  auto found = latest.find(std::string(value));
  if (found == latest.end()) return nullptr;
  auto operation = byId_.find(found->second);
  return operation == byId_.end() ? nullptr : &*operation;
}

void OperationIndex::forget(std::map<OperationId, IndexedOperation>::iterator operation) {
  for (std::size_t key = 0; key < latestByKey_.size(); ++key) {
    const std::optional<std::string>& value = operation->second.keys[key];
    if (!value) continue;
    auto latest = latestByKey_[key].find(*value);
    if (latest != latestByKey_[key].end() && latest->second == operation->first) latestByKey_[key].erase(latest);
  }
  byId_.erase(operation);
}

}  // namespace outcomes
