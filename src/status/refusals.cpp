#include "status/refusals.hpp"

#include <algorithm>

#include "text/utf.hpp"

namespace status {
namespace {

// Cut at a character's start, so that a cut never splits one.
std::string_view keptPart(std::string_view value) {
  if (value.size() <= RefusalTable::kKeptValueBytes) return value;
  std::size_t end = RefusalTable::kKeptValueBytes;
  while (end > 0 && text::isUtf8ContinuationByte(value[end])) --end;
  return value.substr(0, end);
}

}  // namespace

RefusalTable::RefusalTable(Clock clock, std::size_t keptValues) : clock_(std::move(clock)), keptValues_(keptValues) {
  refusals_.reserve(keptValues_ + 1);
}

void RefusalTable::record(RefusalKind kind, std::string_view value) {
  const std::string_view kept = keptPart(value);
  std::string now = clock_();
  std::lock_guard<std::mutex> hold(lock_);
  auto same = std::find_if(refusals_.begin(), refusals_.end(),
                           [&](const RefusalFacts& refusal) { return refusal.kind == kind && refusal.value == kept; });
  if (same == refusals_.end()) {
    refusals_.insert(refusals_.begin(), RefusalFacts{kind, std::string(kept), 0, {}});
    if (refusals_.size() > keptValues_) refusals_.pop_back();
    same = refusals_.begin();
  } else {
    std::rotate(refusals_.begin(), same, same + 1);
    same = refusals_.begin();
  }
  ++same->times;
  same->last = std::move(now);
}

std::vector<RefusalFacts> RefusalTable::mostRecentFirst() const {
  std::lock_guard<std::mutex> hold(lock_);
  return refusals_;
}

}  // namespace status
