#include "app/endings.hpp"

#include <memory>

#include "eventlog/events.hpp"
#include "log/logger.hpp"
#include "platform/platform.hpp"
#include "supervision/restart.hpp"
#include "supervision/supervision.hpp"

namespace app {

options::ListenOptions optionsOrEnd(const std::vector<std::string>& commandLine) {
  std::string program = commandLine.empty() ? std::string() : commandLine.front();
  std::vector<std::string> arguments(commandLine.empty() ? commandLine.end() : commandLine.begin() + 1,
                                     commandLine.end());
  options::ParsedOptions parsed = options::parseArguments(arguments);
  if (auto* read = std::get_if<options::ListenOptions>(&parsed)) return std::move(*read);
  if (std::holds_alternative<options::HelpRequested>(parsed)) {
    platform::writeStderr(options::usageText(program));
    endProcess(supervision::kAskedForStatus);
  }
  platform::writeStderr(std::get<options::OptionError>(parsed).message + "\n" + options::usageText(program));
  endProcess(supervision::kBadOptionStatus);
}

namespace {

void logCrash(std::string_view output) { logging::logger().printf("The child panicked:\n\n%s\n", output); }
void logExitStatus(std::int32_t status) { logging::logger().stamped("exitStatus == %d", status); }

void logEnd(const supervision::ChildEnd& end) {
  if (const auto* crashed = std::get_if<supervision::ChildCrashed>(&end))
    logCrash(crashed->crashText);
  else
    logExitStatus(std::get<supervision::ChildEnded>(end).exitStatus);
}

[[noreturn]] void endAsChildEnded(const supervision::ChildEnd& end) {
  const auto* ended = std::get_if<supervision::ChildEnded>(&end);
  endProcess(ended == nullptr ? 1 : ended->exitStatus);
}

// How the serving copy ended, as the status page and the events tell it.
std::string endText(const supervision::ChildEnd& end) { return supervision::afterEnd({}, end, "").lastCrashHead; }

constexpr int kWindowMinutes = static_cast<int>(supervision::RestartPolicy::kRestartWindow.count());

// Counts the restarts of the program's life and tells each new copy of them.
class Restarter {
 public:
  explicit Restarter(RestartClocks clocks) : clocks_(std::move(clocks)) {}

  std::optional<supervision::StartAgain> onEnd(const supervision::ChildEnd& end) {
    if (!supervision::worthRestarting(end)) return std::nullopt;
    logEnd(end);
    const std::optional<std::chrono::milliseconds> pause = policy_.next(clocks_.now());
    if (!pause) {
      logging::logger().stamped("the serving process was started again %d times within %d minutes: not again",
                                static_cast<int>(supervision::RestartPolicy::kMostRestarts), kWindowMinutes);
      eventlog::report(eventlog::gaveUp(restartFacts(endText(end), std::chrono::milliseconds(0))));
      endAsChildEnded(end);
    }
    history_ = supervision::afterEnd(std::move(history_), end, clocks_.localTime());
    eventlog::report(eventlog::restarted(restartFacts(history_.lastCrashHead, *pause)));
    logging::logger().stamped(
        "starting the serving process again in %d ms: restart %d since the program started, %d of at most %d "
        "within %d minutes",
        static_cast<int>(pause->count()), static_cast<int>(history_.count), static_cast<int>(policy_.recentRestarts()),
        static_cast<int>(supervision::RestartPolicy::kMostRestarts), kWindowMinutes);
    return supervision::StartAgain{*pause, history_};
  }

 private:
  eventlog::RestartFacts restartFacts(std::string_view ended, std::chrono::milliseconds pause) const {
    return {ended,
            pause.count(),
            history_.count,
            policy_.recentRestarts(),
            supervision::RestartPolicy::kMostRestarts,
            kWindowMinutes};
  }

  RestartClocks clocks_;
  supervision::RestartPolicy policy_;
  supervision::RestartHistory history_;
};

}  // namespace

supervision::RestartHistory actOnSupervisionOutcome(const supervision::SupervisionOutcome& outcome) {
  if (const auto* failed = std::get_if<supervision::SupervisionFailed>(&outcome)) {
    platform::writeStderr(std::string(supervision::kPanicMarker) + " " + failed->error + "\n");
    endProcess(2);
  }
  if (const auto* crashed = std::get_if<supervision::ChildCrashed>(&outcome)) panicHandler(crashed->crashText);
  if (const auto* ended = std::get_if<supervision::ChildEnded>(&outcome)) {
    logExitStatus(ended->exitStatus);
    endProcess(ended->exitStatus);
  }
  return std::get<supervision::SupervisedRole>(outcome).restarts;
}

bool restartRequested(const std::vector<std::string>& arguments) {
  const options::ParsedOptions parsed = options::parseArguments(arguments);
  const auto* read = std::get_if<options::ListenOptions>(&parsed);
  return read != nullptr && read->restart;
}

supervision::ChildEndHandler childEndHandler(bool restart, RestartClocks clocks) {
  if (!restart) return [](const supervision::ChildEnd&) { return std::optional<supervision::StartAgain>(); };
  auto restarter = std::make_shared<Restarter>(std::move(clocks));
  return [restarter](const supervision::ChildEnd& end) { return restarter->onEnd(end); };
}

void panicHandler(std::string_view output) {
  logCrash(output);
  eventlog::report(eventlog::crashed(supervision::crashHead(output)));
  endProcess(1);
}

void endWithFatalRecord(std::string_view message) {
  logging::logger().write(message);
  endProcess(1);
}

void onExit(outcomes::Journal& journal) {
  if (!journal.writeKeptEnds())
    for (const outcomes::UnwrittenEnd& unwritten : journal.unwrittenEnds())
      logging::logger().stamped(
          "operation %d (%s) ended, but its end line never reached operaciones.jsonl: after a restart the lookup "
          "says interrumpida; it ended with %s",
          unwritten.id, unwritten.operacion, unwritten.endLine);
  if (const auto cutOff = journal.inProgress())
    logging::logger().stamped("operation %d (%s) cut off by the exit: its outcome is unknown, check the terminal",
                              cutOff->first, cutOff->second);
  logging::logger().stamped("onExit()");
  endProcess(0);
}

void endAsSecondCopy(std::string_view port, const std::function<void()>& beforeEnding) {
  logging::logger().stamped("another copy of this session already serves port %s: ending with status %d", port,
                            kAlreadyServingStatus);
  beforeEnding();
  endProcess(kAlreadyServingStatus);
}

void endProcess(int status) { platform::exitProcess(status); }

}  // namespace app
