// Start-up: find the home folder, open the log there and hand the logger to it, then serve.
#include "api/options.hpp"
#include "api/service.hpp"
#include "platform/platform.hpp"
#include "shell/logger.hpp"
#include "shell/logpath.hpp"
#include "win32/error.hpp"
#include "win32/logfile.hpp"
#include "win32/process.hpp"

namespace {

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
  api::parseOptions(win32::commandLineArguments());
  api::runService();
  platform::exitProcess(0);
}
