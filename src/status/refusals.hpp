#pragma once
// The origins and host names that the request guard refused lately, each with how many times and
// when last: a page refused for a typo in -origins shows here. Bounded: a flood of distinct values
// only ever pushes the oldest out.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "status/facts.hpp"

namespace status {

class RefusalTable {
 public:
  // The local time, as the page shows it.
  using Clock = std::function<std::string()>;

  static constexpr std::size_t kKeptValues = 20;
  // A header may be kilobytes long; this much of it tells which page it was.
  static constexpr std::size_t kKeptValueBytes = 200;

  explicit RefusalTable(Clock clock, std::size_t keptValues = kKeptValues);

  void record(RefusalKind kind, std::string_view value);

  // The most recently refused first.
  std::vector<RefusalFacts> mostRecentFirst() const;

 private:
  Clock clock_;
  const std::size_t keptValues_;
  mutable std::mutex lock_;
  std::vector<RefusalFacts> refusals_;  // the most recent first
};

}  // namespace status
