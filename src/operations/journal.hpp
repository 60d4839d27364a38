#pragma once
// The operations journal: every gated operation, from before the library is called to whether its
// answer reached the client, in operaciones.jsonl beside the log, one JSON object a line. A till
// that lost an answer asks it (lookup) before it tries again, and a program that ended during an
// operation leaves it there as interrupted.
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

#include "operations/journal_store.hpp"
#include "platform/platform.hpp"

namespace operations {

using OperationId = std::int64_t;

// A request member as the journal records it: its name and its trimmed value.
struct RecordedMember {
  std::string_view name;
  std::string_view value;
};

// What an operation ended with: the result text (a payment or refund) or the start call's integer.
using OperationResult = std::variant<std::string, std::int32_t>;

class Journal {
 public:
  using Clock = std::function<platform::LocalTime()>;
  // Past this, the file becomes operaciones.1.jsonl and a new one begins.
  static constexpr std::uint64_t kRollOverBytes = 10 * 1024 * 1024;

  explicit Journal(Clock clock = platform::localNow, std::uint64_t rollOverBytes = kRollOverBytes);

  // Keeps the journal in this store from now on, going on from the last id it holds. Without a
  // store nothing is written and nothing can be looked up.
  void useStore(std::unique_ptr<JournalStore> store);

  // The start line, on the disk before the library is called. A member named "firma" (the signing
  // key) is never recorded.
  OperationId start(std::string_view operacion, std::span<const RecordedMember> members);
  // The end line, on the disk before the answer's first byte goes out.
  void end(OperationId id, const OperationResult& result);
  // A library call that failed (the library or its export could not be loaded): the end line holds
  // the error instead of a result, and no answer goes out.
  void fail(OperationId id, std::string_view error);
  // Whether the answer reached the client.
  void delivered(OperationId id, bool reachedClient);

  // The latest operation (the latest whose "numero" is that value, when one is given) as a JSON
  // object: id, operacion, estado ("en curso", "terminada", "interrumpida"), inicio, fin, the
  // recorded members, resultado or retorno (or error), entregada. nullopt when there is none.
  std::optional<std::string> lookup(std::optional<std::string_view> numero);

  // The operation under way, if one is (its id and its operacion).
  std::optional<std::pair<OperationId, std::string>> inProgress() const;

 private:
  void append(std::string line);

  const Clock clock_;
  const std::uint64_t rollOverBytes_;
  mutable std::mutex lock_;
  std::unique_ptr<JournalStore> store_;
  OperationId lastId_ = 0;
  std::map<OperationId, std::string> running_;
};

// The process's journal; start-up gives it its files.
Journal& journal();

// "2026-12-17T09:30:00+01:00": the local time with its offset from UTC.
std::string isoLocalTime(const platform::LocalTime& time);

}  // namespace operations
