#pragma once
// The program runs twice: the process the user starts supervises a second copy of itself, which
// does the work, passes that copy's error stream on while watching it for a crash report, and
// turns the copy's end into a log record and its own exit status.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace supervision {

// Set in the supervised copy's environment, so that it knows its role.
inline constexpr std::string_view kSupervisionVariable = "4624de16fd858b55f5dc2066ca0f97d791e6b96f";
inline constexpr std::string_view kSupervisionValue = "82558575114621c8d15c6678e5b7774db2c00be4";

// Heads of a crash report, in order of preference: a fault that the program raises itself (an
// uncaught exception, std::terminate), and a memory fault or other processor exception.
inline constexpr std::string_view kPanicMarker = "proxyzelka panic:";
inline constexpr std::string_view kFaultMarker = "proxyzelka fault:";

// A report is only taken for one when the stream falls silent this soon after its marker.
inline constexpr std::chrono::milliseconds kDetectionTime{300};

// Passes error text on while holding back what may be a crash report: the text from a marker on,
// as long as nothing more arrives once the detection time has run out.
class CrashWatch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit CrashWatch(Clock clock) : clock_(std::move(clock)) {}

  // A piece just read from the stream; gives back the text to pass on now.
  std::string take(std::string_view piece);

  // At the end of the stream: the held text, which is then the crash text.
  std::optional<std::string> finish() const;

 private:
  std::string scan(std::string_view text);

  Clock clock_;
  std::string held_;
  std::size_t markerLength_ = 0;
  std::chrono::steady_clock::time_point heldSince_;
};

// Reads the supervised process's error stream to its end, passing text on through write, and
// gives back the crash text if the stream ended in one. read fills piece and is false at the end.
std::optional<std::string> watchErrorStream(const std::function<bool(std::string& piece)>& read,
                                            const std::function<void(std::string_view)>& write,
                                            CrashWatch::Clock clock);

// True when this process was started as the supervised copy; the marker is then removed from its
// environment, so that no process it starts inherits it.
bool takeSupervisedRole(const std::function<std::string(std::string_view name)>& readVariable,
                        const std::function<void(std::string_view name)>& removeVariable);

// Restarts of the serving copy since the program started, and the last end that caused one.
struct RestartHistory {
  std::uint32_t count = 0;
  std::string lastCrashTime;  // local time, as the status page shows times; empty before the first
  std::string lastCrashHead;  // the first lines of the crash report, or the exit-status record's text
};

struct SupervisedRole {
  RestartHistory restarts;  // what the supervising process told this copy
};
struct ChildEnded {
  std::int32_t exitStatus;  // the 32-bit exit code, bit for bit
};
// A non-zero exit after a crash report: the crash text, for the crash handler.
struct ChildCrashed {
  std::string crashText;
};
struct SupervisionFailed {
  std::string error;
};
using SupervisionOutcome = std::variant<SupervisedRole, ChildEnded, ChildCrashed, SupervisionFailed>;

// The supervised process has ended and its stream has been read. A non-zero exit after a crash
// report is a crash; a clean exit drops the report.
std::variant<ChildEnded, ChildCrashed> judgeChildEnd(std::uint32_t exitCode, const std::optional<std::string>& crashText);

}  // namespace supervision
