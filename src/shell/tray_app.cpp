#include "shell/tray_app.hpp"

#include "api/options.hpp"
#include "api/service.hpp"
#include "platform/platform.hpp"
#include "shell/icon.hpp"
#include "shell/logger.hpp"
#include "shell/tooltip.hpp"
#include "win32/process.hpp"
#include "win32/tray.hpp"

namespace shell {
namespace {

constexpr std::size_t kQuitWatcherStackBytes = 64 * 1024;

win32::tray::MenuEntry* mQuit = nullptr;

void quitWatcher(win32::tray::MenuEntry& quit) {
  quit.waitForClick();
  win32::tray::end();
}

}  // namespace

void onReady() {
  api::parseOptions(win32::commandLineArguments());
  win32::tray::setIcon(Data);
  win32::tray::setTooltip(tooltipText(api::ip, api::port));
  mQuit = &win32::tray::addMenuEntry("Salir", "Cerrar ZELKA Proxy");
  if (!platform::startThread([] { quitWatcher(*mQuit); }, kQuitWatcherStackBytes))
    platform::writeStderr("tray: cannot start the quit watcher\n");
  api::runService();
}

void onExit() {
  logger().printf("\n%s onExit()\n\n", stamp());
  platform::exitProcess(0);
}

}  // namespace shell
