#pragma once
// Starting the serving copy again after it fell over: which ends are worth a restart, how long to
// wait before each one, when to give up, and what the new copy is told of the restarts before it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "supervision/supervision.hpp"

namespace supervision {

// The serving copy's end as the supervising process judged it.
using ChildEnd = std::variant<ChildEnded, ChildCrashed>;

// Exit statuses that a restart cannot mend: an end the user asked for (Salir, log-off, -help), a bad
// option, another copy of the session serving the port.
inline constexpr std::int32_t kAskedForStatus = 0;
inline constexpr std::int32_t kBadOptionStatus = 2;
inline constexpr std::int32_t kAnotherCopyStatus = 3;

// A crash report, or any other status than those above.
bool worthRestarting(const ChildEnd& end);

// What a new serving copy is told of the end that caused its start.
RestartHistory afterEnd(RestartHistory history, const ChildEnd& end, std::string_view localTime);

// The first lines of a crash report, at most kCrashHeadLines lines and kCrashHeadBytes bytes.
inline constexpr std::size_t kCrashHeadLines = 4;
inline constexpr std::size_t kCrashHeadBytes = 600;
std::string crashHead(std::string_view crashText);

// Restarts a growing pause apart, the first at once, as long as fewer than kMostRestarts were made
// within the last kRestartWindow; after that many, something is wrong that a restart will not mend.
class RestartPolicy {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMostRestarts = 5;
  static constexpr std::chrono::minutes kRestartWindow{10};

  // The pause before the restart that an end at now calls for, counted as made; nullopt: give up.
  std::optional<std::chrono::milliseconds> next(TimePoint now);

  // Restarts within the window, counted at the last call of next.
  std::size_t recentRestarts() const { return recent_.size(); }

 private:
  std::deque<TimePoint> recent_;
};

// The supervising process's answer to an end of the serving copy: start another one after the
// pause, telling it the history; nothing: the end is the program's.
struct StartAgain {
  std::chrono::milliseconds pause{0};
  RestartHistory history;
};
using ChildEndHandler = std::function<std::optional<StartAgain>(const ChildEnd& end)>;

// The history travels to the new copy in one environment variable, which the copy removes from its
// own environment at once, so that no process it starts inherits it.
inline constexpr std::string_view kRestartHistoryVariable = "ZELKA_PROXY_REINICIOS";
std::string encodeRestartHistory(const RestartHistory& history);
// A value that is not one of ours reads as no restart.
RestartHistory decodeRestartHistory(std::string_view value);

// In the serving copy: the history its variable holds, the variable then removed.
RestartHistory takeRestartHistory(const std::function<std::string(std::string_view name)>& readVariable,
                                  const std::function<void(std::string_view name)>& removeVariable);

}  // namespace supervision
