#include "supervision/restart.hpp"

#include <algorithm>
#include <charconv>

namespace supervision {

bool worthRestarting(const ChildEnd& end) {
  const auto* ended = std::get_if<ChildEnded>(&end);
  if (ended == nullptr) return true;
  return ended->exitStatus != kAskedForStatus && ended->exitStatus != kBadOptionStatus &&
         ended->exitStatus != kAnotherCopyStatus;
}

std::string crashHead(std::string_view crashText) {
  std::size_t end = 0;
  for (std::size_t lines = 0; lines < kCrashHeadLines && end < crashText.size(); ++lines) {
    const std::size_t newline = crashText.find('\n', end);
    end = newline == std::string_view::npos ? crashText.size() : newline + 1;
  }
  std::string_view head = crashText.substr(0, std::min(end, kCrashHeadBytes));
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.remove_suffix(1);
  return std::string(head);
}

RestartHistory afterEnd(RestartHistory history, const ChildEnd& end, std::string_view localTime) {
  ++history.count;
  history.lastCrashTime = localTime;
  if (const auto* crashed = std::get_if<ChildCrashed>(&end))
    history.lastCrashHead = crashHead(crashed->crashText);
  else
    history.lastCrashHead = "exitStatus == " + std::to_string(std::get<ChildEnded>(end).exitStatus);
  return history;
}

std::optional<std::chrono::milliseconds> RestartPolicy::next(TimePoint now) {
  while (!recent_.empty() && now - recent_.front() >= kRestartWindow) recent_.pop_front();
  if (recent_.size() >= kMostRestarts) return std::nullopt;
  // 0 s, then 1 s, 2 s, 4 s, 8 s.
  const std::chrono::milliseconds pause =
      recent_.empty() ? std::chrono::milliseconds(0) : std::chrono::seconds(1) * (1 << (recent_.size() - 1));
  recent_.push_back(now);
  return pause;
}

// The count, the time and the head, each on a line of its own; the head may hold more lines.
std::string encodeRestartHistory(const RestartHistory& history) {
  return std::to_string(history.count) + "\n" + history.lastCrashTime + "\n" + history.lastCrashHead;
}

RestartHistory decodeRestartHistory(std::string_view value) {
  const std::size_t countEnd = value.find('\n');
  const std::size_t timeEnd = countEnd == std::string_view::npos ? countEnd : value.find('\n', countEnd + 1);
  if (timeEnd == std::string_view::npos) return {};
  RestartHistory history;
  const auto [end, error] = std::from_chars(value.data(), value.data() + countEnd, history.count);
  if (error != std::errc() || end != value.data() + countEnd || countEnd == 0) return {};
  history.lastCrashTime = value.substr(countEnd + 1, timeEnd - countEnd - 1);
  history.lastCrashHead = value.substr(timeEnd + 1);
  return history;
}

RestartHistory takeRestartHistory(const std::function<std::string(std::string_view name)>& readVariable,
                                  const std::function<void(std::string_view name)>& removeVariable) {
  RestartHistory history = decodeRestartHistory(readVariable(kRestartHistoryVariable));
  removeVariable(kRestartHistoryVariable);
  return history;
}

}  // namespace supervision
