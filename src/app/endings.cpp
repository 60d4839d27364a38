#include "app/endings.hpp"

#include "log/logger.hpp"
#include "platform/platform.hpp"
#include "supervision/supervision.hpp"

namespace app {

ListenOptions optionsOrEnd(const std::vector<std::string>& commandLine) {
  std::string program = commandLine.empty() ? std::string() : commandLine.front();
  std::vector<std::string> arguments(commandLine.empty() ? commandLine.end() : commandLine.begin() + 1,
                                     commandLine.end());
  ParsedOptions parsed = parseArguments(arguments);
  if (auto* options = std::get_if<ListenOptions>(&parsed)) return std::move(*options);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    platform::writeStderr(usageText(program));
    endProcess(0);
  }
  platform::writeStderr(std::get<OptionError>(parsed).message + "\n" + usageText(program));
  endProcess(2);
}

void actOnSupervisionOutcome(const supervision::SupervisionOutcome& outcome) {
  if (const auto* failed = std::get_if<supervision::SupervisionFailed>(&outcome)) {
    platform::writeStderr(std::string(supervision::kPanicMarker) + " " + failed->error + "\n");
    endProcess(2);
  }
  if (const auto* crashed = std::get_if<supervision::ChildCrashed>(&outcome)) panicHandler(crashed->crashText);
  if (const auto* ended = std::get_if<supervision::ChildEnded>(&outcome)) {
    logging::logger().stamped("exitStatus == %d", ended->exitStatus);
    endProcess(ended->exitStatus);
  }
}

void panicHandler(std::string_view output) {
  logging::logger().printf("The child panicked:\n\n%s\n", output);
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
