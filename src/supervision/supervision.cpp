#include "supervision/supervision.hpp"

namespace supervision {

std::string CrashWatch::take(std::string_view piece) {
  if (held_.empty()) return scan(piece);
  bool timeRanOut = clock_() - heldSince_ >= kDetectionTime;
  held_ += piece;
  if (!timeRanOut) return {};
  // Text after the detection time: what was held was ordinary output after all.
  std::string held = std::move(held_);
  held_.clear();
  std::string released = held.substr(0, markerLength_);
  released += scan(std::string_view(held).substr(markerLength_));
  return released;
}

std::string CrashWatch::scan(std::string_view text) {
  std::size_t start = text.find(kPanicMarker);
  markerLength_ = kPanicMarker.size();
  if (start == std::string_view::npos) {
    start = text.find(kFaultMarker);
    markerLength_ = kFaultMarker.size();
  }
  if (start == std::string_view::npos) return std::string(text);
  held_ = text.substr(start);
  heldSince_ = clock_();
  return std::string(text.substr(0, start));
}

std::optional<std::string> CrashWatch::finish() const {
  if (held_.empty()) return std::nullopt;
  return held_;
}

std::optional<std::string> watchErrorStream(const std::function<bool(std::string& piece)>& read,
                                            const std::function<void(std::string_view)>& write,
                                            CrashWatch::Clock clock) {
  CrashWatch watch(std::move(clock));
  std::string piece;
  while (read(piece)) {
    if (piece.empty()) continue;
    std::string passed = watch.take(piece);
    if (!passed.empty()) write(passed);
  }
  return watch.finish();
}

bool takeSupervisedRole(const std::function<std::string(std::string_view name)>& readVariable,
                        const std::function<void(std::string_view name)>& removeVariable) {
  if (readVariable(kSupervisionVariable) != kSupervisionValue) return false;
  removeVariable(kSupervisionVariable);
  return true;
}

std::variant<ChildEnded, ChildCrashed> judgeChildEnd(std::uint32_t exitCode,
                                                     const std::optional<std::string>& crashText) {
  if (exitCode != 0 && crashText) return ChildCrashed{*crashText};
  return ChildEnded{static_cast<std::int32_t>(exitCode)};
}

}  // namespace supervision
