#pragma once
// The program's notification-area (tray) entry: a hidden window of its own, one entry with a picture
// and a tooltip, a pop-up menu, and the message loop that serves them on the thread that runs it.
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tray {

class MenuEntry {
 public:
  MenuEntry(unsigned id, std::string title, std::string hint, std::function<void()> onChosen)
      : id_(id), title_(std::move(title)), hint_(std::move(hint)), onChosen_(std::move(onChosen)) {}
  MenuEntry(const MenuEntry&) = delete;
  MenuEntry& operator=(const MenuEntry&) = delete;

  unsigned id() const { return id_; }
  const std::string& title() const { return title_; }
  // Kept with the entry; the notification-area menu shows only the title.
  const std::string& hint() const { return hint_; }

  // The tray calls this on its thread when the user chooses the entry in the menu.
  void chosen() const { onChosen_(); }

 private:
  unsigned id_;
  std::string title_;
  std::string hint_;
  std::function<void()> onChosen_;
};

// Takes over the calling thread for the tray's window and message loop. Once the window, the entry
// (still without picture or tooltip) and an empty menu exist, starts onReady on a thread of its own;
// while the notification area is not there yet, retries every few seconds. When the tray ends (end()
// or the end of the user's session) it removes the entry and calls onExit on this thread. Returns
// only if the message loop fails.
void run(std::function<void()> onReady, std::function<void()> onExit);

// The entry's picture, from the bytes of an ICO file, at the system's default icon size.
void setIcon(std::span<const unsigned char> icoFile);

// Cut to the notification area's 127 UTF-16 units.
void setTooltip(std::string_view text);

// A notification from the entry (a balloon, or a toast on later Windows) with a warning sign, shown
// for as long as the system shows them. The title is cut to 63 UTF-16 units, the text to 255.
void showBalloon(std::string_view title, std::string_view text);

// Takes the entry out of the notification area for good, at once.
void removeEntry();

// Opens the address with the user's default program for it (a web page: the default browser). False
// with the system's error code when the shell could not.
[[nodiscard]] bool openInBrowser(std::string_view url, unsigned long& error);

// Appends an entry to the pop-up menu; the entry lives as long as the process. onChosen runs on the
// tray's thread each time the user chooses it, and must return at once: anything longer (the shell,
// a browser) goes on a thread of its own, so that no thread waits for the rare choice meanwhile.
void addMenuEntry(std::string_view title, std::string_view hint, std::function<void()> onChosen);

// Asks the loop's thread to end the tray and returns at once. Only the first request counts.
void end();

}  // namespace tray
