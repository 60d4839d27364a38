/*
 * Delivers events to the Windows Event Log through one object that every copy of the returned
 * function shares. Its lock covers registration, reporting and the optional call record, so events
 * from several threads go out one at a time.
 */
#include "eventlog/event_log_win32.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "win32/handles.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace eventlog {

namespace {

class EventLogSink {
 public:
  EventLogSink() : recordPath_(win32::environmentVariable(kCallRecordVariable)) {}

  void report(const Event& event) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!source_) source_.reset(::RegisterEventSourceW(nullptr, win32::toWide(kSourceName).c_str()));
    // The next event tries to register again. No call is made for this one, so no record line is
    // written either.
    if (!source_) return;
    std::vector<std::wstring> wide;
    for (const std::string& text : event.strings) wide.push_back(win32::toWide(text));
    // Pointers are taken only once wide is complete, because its growth could move the strings
    // they point into.
    std::vector<LPCWSTR> strings;
    for (const std::wstring& text : wide) strings.push_back(text.c_str());
    ::ReportEventW(source_.get(), static_cast<WORD>(event.type), 0, event.id, nullptr,
                   static_cast<WORD>(strings.size()), 0, strings.empty() ? nullptr : strings.data(), nullptr);
    if (!recordPath_.empty()) appendRecord(callRecord(event) + "\n");
  }

 private:
  // Both processes of the program append to the one file.
  void appendRecord(const std::string& line) const {
    // Append-only access puts each write at the file's end, and shared writing lets the other
    // process have it open too.
    const win32::UniqueFileHandle file(::CreateFileW(win32::toWide(recordPath_).c_str(), FILE_APPEND_DATA,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  std::mutex lock_;
  win32::UniqueEventSource source_;
  const std::string recordPath_;
};

}  // namespace

Sink windowsEventLog() {
  auto sink = std::make_shared<EventLogSink>();
  return [sink](const Event& event) { sink->report(event); };
}

}  // namespace eventlog
