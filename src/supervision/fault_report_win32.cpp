#include "supervision/fault_report_win32.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.hpp"
#include "supervision/supervision.hpp"

namespace supervision {
namespace {

// What the GCC runtime raises for a C++ throw on 64-bit Windows. When nothing catches it, letting
// the raise return makes the runtime call std::terminate with the exception in hand.
constexpr DWORD kGccThrow = 0x20474343;

constexpr std::size_t kMaxFrames = 62;
constexpr std::size_t kTraceBytes = 65536;

const char* exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "datatype misalignment";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "noncontinuable exception";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK: return "floating-point exception";
    default: return "exception";
  }
}

std::string describeException(const EXCEPTION_RECORD& record) {
  char text[200];
  int length = std::snprintf(text, sizeof text, "%s 0x%08lx at 0x%llx", exceptionName(record.ExceptionCode),
                             static_cast<unsigned long>(record.ExceptionCode),
                             static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)));
  std::string description(text, static_cast<std::size_t>(length));
  bool memoryFault = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR;
  if (memoryFault && record.NumberParameters >= 2) {
    ULONG_PTR kind = record.ExceptionInformation[0];
    const char* access = kind == 0 ? "reading" : kind == 1 ? "writing" : kind == 8 ? "executing" : "using";
    length = std::snprintf(text, sizeof text, ", %s address 0x%llx", access,
                           static_cast<unsigned long long>(record.ExceptionInformation[1]));
    description.append(text, static_cast<std::size_t>(length));
  }
  return description;
}

#if !defined(_WIN64)
bool holdsCode(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
  constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return region.State == MEM_COMMIT && (region.Protect & kExecutable) != 0;
}
#endif

// The faulting thread's frames, walked from the registers at the fault. The filter runs on that
// thread, deeper in the same stack, so the faulting frames lie in the committed stack memory
// above this function's own, and every read is kept inside it.
std::size_t faultingFrames(const CONTEXT& fault, void** frames) {
  MEMORY_BASIC_INFORMATION stack{};
  if (::VirtualQuery(&stack, &stack, sizeof stack) == 0) return 0;
  auto stackLow = reinterpret_cast<std::uintptr_t>(stack.BaseAddress);
  auto stackHigh = stackLow + stack.RegionSize;
  auto onStack = [&](std::uintptr_t address, std::uintptr_t size) {
    return address >= stackLow && address <= stackHigh - size;
  };
  std::size_t count = 0;
#if defined(_WIN64)
  CONTEXT context = fault;
  while (count < kMaxFrames && context.Rip != 0) {
    frames[count++] = reinterpret_cast<void*>(context.Rip);
    DWORD64 previousRsp = context.Rsp;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function == nullptr) {
      // No unwind data (a leaf function, or no code at all): the return address is on top.
      if (!onStack(context.Rsp, sizeof(DWORD64))) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    } else {
      void* handlerData = nullptr;
      DWORD64 establisherFrame = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                         &establisherFrame, nullptr);
    }
    if (context.Rsp <= previousRsp || !onStack(context.Rsp, 0)) break;
  }
#else
  // Follows the chain of saved frame pointers, which code built without them may cut short.
  frames[count++] = reinterpret_cast<void*>(fault.Eip);
  // A call to where no code is faults before the callee saves a frame pointer: its caller is found
  // only through the return address on top of the stack.
  if (!holdsCode(fault.Eip) && onStack(fault.Esp, sizeof(std::uintptr_t)))
    frames[count++] = reinterpret_cast<void*>(*reinterpret_cast<const std::uintptr_t*>(fault.Esp));
  std::uintptr_t frame = fault.Ebp;
  while (count < kMaxFrames && onStack(frame, 2 * sizeof(std::uintptr_t))) {
    const auto* slots = reinterpret_cast<const std::uintptr_t*>(frame);
    if (slots[1] == 0) break;
    frames[count++] = reinterpret_cast<void*>(slots[1]);
    if (slots[0] <= frame) break;
    frame = slots[0];
  }
#endif
  return count;
}

LONG WINAPI reportUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (record.ExceptionCode == kGccThrow) return EXCEPTION_CONTINUE_EXECUTION;
  claimCrashReport();
  void* frames[kMaxFrames];
  std::size_t count = faultingFrames(*pointers->ContextRecord, frames);
  endWithCrashReport(kFaultMarker, describeException(record),
                            platform::describeFrames(frames, count, kTraceBytes));
}

}  // namespace

void installCrashReport(ProcessEnd end) {
  installTerminateReport(end);
  ::SetUnhandledExceptionFilter(reportUnhandledException);
}

}  // namespace supervision
