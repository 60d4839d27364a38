#include "supervision/crash_report.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/platform.hpp"
#include "supervision/supervision.hpp"

namespace supervision {
namespace {

constexpr std::size_t kTraceBytes = 65536;
constexpr std::chrono::seconds kWaitForFirstReport{2};

std::atomic<bool> reportClaimed{false};
std::atomic<ProcessEnd> processEnd{nullptr};

[[noreturn]] void endProcess(int status) {
  processEnd.load()(status);
  std::abort();  // not reached: the entry's end does not return
}

std::string describeTerminate() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& failure) {
    return std::string("uncaught exception: ") + failure.what();
  } catch (...) {
    return "uncaught exception of a type not derived from std::exception";
  }
}

[[noreturn]] void onTerminate() {
  claimCrashReport();
  endWithCrashReport(kPanicMarker, describeTerminate(), platform::describeCallStack(kTraceBytes));
}

}  // namespace

std::string crashReport(std::string_view marker, std::string_view description, std::string_view trace) {
  std::string report;
  report.reserve(marker.size() + description.size() + trace.size() + 3);
  report += marker;
  report += ' ';
  report += description;
  report += '\n';
  report += trace;
  if (report.back() != '\n') report += '\n';
  return report;
}

void claimCrashReport() {
  if (!reportClaimed.exchange(true)) return;
  std::this_thread::sleep_for(kWaitForFirstReport);
  endProcess(2);
}

void endWithCrashReport(std::string_view marker, std::string_view description, std::string_view trace) {
  platform::writeStderr(crashReport(marker, description, trace));
  endProcess(2);
}

void installTerminateReport(ProcessEnd end) {
  processEnd.store(end);
  std::set_terminate(onTerminate);
}

}  // namespace supervision
