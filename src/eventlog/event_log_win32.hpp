#pragma once
// The Windows Event Log as the events' sink.
#include "eventlog/events.hpp"

namespace eventlog {

// Reports each event with ReportEventW on the source "ZELKA proxy", registered at the first event.
// Without the source installed Windows still logs it, with a generic text; a failure is dropped, as
// the log and the tray tell the same. When the tests name a file in kCallRecordVariable, each call's
// parameters are appended to it too, one line each (callRecord).
Sink windowsEventLog();

inline constexpr std::string_view kCallRecordVariable = "ZELKA_PROXY_EVENTOS_PRUEBA";

}  // namespace eventlog
