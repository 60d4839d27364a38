// Start-up: find the home folder, open the log there and hand the logger to it, then start the
// result window closer and run the tray, whose ready step serves.
#include "platform/platform.hpp"
#include "shell/logger.hpp"
#include "shell/logpath.hpp"
#include "shell/tray_app.hpp"
#include "terminal/closer.hpp"
#include "win32/error.hpp"
#include "win32/logfile.hpp"
#include "win32/process.hpp"
#include "win32/supervision.hpp"
#include "win32/tray.hpp"

namespace {

constexpr std::size_t kCloserStackBytes = 256 * 1024;

void openLog() {
  std::string path = shell::logPath(win32::environmentVariable);
  unsigned long error = 0;
  win32::UniqueHandle file = win32::openLogFile(path, error);
  if (!file) shell::logger().fatal("open " + path + ": " + win32::systemMessage(error));
  shell::logger().setSink(std::make_unique<win32::FileSink>(std::move(file)));
}

}  // namespace

int main() {
  openLog();
  shell::actOnSupervisionOutcome(win32::supervisionStep());
  if (!platform::startThread(terminal::closewindows, kCloserStackBytes))
    shell::logger().fatal("closewindows: cannot start its thread");
  win32::tray::run(shell::onReady, shell::onExit);
  platform::exitProcess(0);
}
