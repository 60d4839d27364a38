// The terminal simulator: a dllZelkaLatente.dll of our own with the seven exports of the terminal
// maker's library, so that point-of-sale developers can integrate without a PIN pad and the tests
// have a library to drive. Its behaviour is read from ZELKA_SIM_* settings at each call.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "simulator/behaviour.hpp"
#include "win32/file.hpp"
#include "win32/handles.hpp"
#include "win32/process.hpp"
#include "win32/text.hpp"

namespace {

// A settings file that cannot be read reads as empty: the environment's settings then hold.
std::string fileText(const std::string& path) {
  failure::Result<std::string> text = win32::readWholeFile(win32::toWide(path));
  return text ? std::move(*text) : std::string();
}

// The settings file named by ZELKA_SIM_SETTINGS wins over the environment, so that a running
// program can be switched to another outcome without a restart.
simulator::Behaviour currentBehaviour() {
  std::optional<std::string> settingsPath = win32::environmentValue("ZELKA_SIM_SETTINGS");
  const auto settings = simulator::parseSettings(settingsPath ? fileText(*settingsPath) : std::string());
  return simulator::readBehaviour([&settings](std::string_view name) -> std::optional<std::string> {
    if (auto found = settings.find(name); found != settings.end()) return found->second;
    return win32::environmentValue(name);
  });
}

std::mutex journalLock;

// The line is made only when a journal is kept: describing a call reads its whole result buffer.
template <class MakeLine>
void journal(const simulator::Behaviour& behaviour, MakeLine makeLine) {
  if (behaviour.journalPath.empty()) return;
  const std::string line = makeLine();
  std::lock_guard hold(journalLock);
  win32::UniqueFileHandle file(::CreateFileW(win32::toWide(behaviour.journalPath).c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Read through a volatile pointer so that the compiler cannot see the null and drop the write.
int* volatile nowhere = nullptr;

void crashIfAsked(const simulator::Behaviour& behaviour, std::string_view exportName) {
  if (behaviour.crashExport == exportName) *nowhere = 1;
}

// Like makers' libraries that keep a window for their own messages, each start leaves a hidden
// top-level window on its calling thread (one per thread). Windows destroys it when that thread
// ends, and a program that sends to every window waits for that thread to answer.
std::atomic<HWND> lastStartWindow{nullptr};
thread_local HWND startWindowOfThisThread = nullptr;

extern "C" IMAGE_DOS_HEADER __ImageBase;

void makeStartWindow() {
  static constexpr wchar_t kClass[] = L"ZelkaSimuladorInicio";
  static std::once_flag registered;
  const auto module = reinterpret_cast<HINSTANCE>(&__ImageBase);
  std::call_once(registered, [module] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kClass;
    ::RegisterClassExW(&windowClass);
  });
  if (!::IsWindow(startWindowOfThisThread))
    startWindowOfThisThread = ::CreateWindowExW(0, kClass, L"Simulador ZELKA", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                                nullptr, module, nullptr);
  lastStartWindow = startWindowOfThisThread;
}

simulator::Caller caller() {
  const HWND startWindow = lastStartWindow;
  return {::GetCurrentThreadId(),
          startWindow == nullptr ? std::nullopt : std::optional<bool>(::IsWindow(startWindow) != FALSE)};
}

std::int32_t integerCall(std::string_view exportName, std::initializer_list<simulator::Argument> arguments,
                         void (*effect)(const simulator::Behaviour&) = nullptr) {
  const simulator::Behaviour behaviour = currentBehaviour();
  journal(behaviour, [&] { return simulator::journalCall(exportName, arguments, caller()); });
  crashIfAsked(behaviour, exportName);
  if (effect != nullptr) effect(behaviour);
  journal(behaviour, [&] { return simulator::journalReturn(exportName, behaviour.returnValue); });
  return behaviour.returnValue;
}

long long unixMilliseconds() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr long long kTicksFrom1601To1970 = 116444736000000000LL;
  return (ticks - kTicksFrom1601To1970) / 10000;
}

thread_local long long windowShownAt = 0;

LRESULT CALLBACK noteWindowShown(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && windowShownAt == 0) windowShownAt = unixMilliseconds();
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// Shows the outcome in a message box until something closes it; gives the moment the box came up.
long long showResultWindow(std::string_view titleText) {
  const std::wstring title = win32::toWide(titleText);
  windowShownAt = 0;
  HHOOK hook = ::SetWindowsHookExW(WH_CBT, noteWindowShown, nullptr, ::GetCurrentThreadId());
  ::MessageBoxW(nullptr, (title + L"\r\n\r\nTerminal simulado").c_str(), title.c_str(),
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  if (hook != nullptr) ::UnhookWindowsHookEx(hook);
  return windowShownAt;
}

// Like makers' libraries that start a program of theirs on the first start, the companion is
// started once, inheriting the caller's handles, and left running.
void startCompanionOnce(const simulator::Behaviour& behaviour) {
  static std::once_flag started;
  if (behaviour.companionCommand.empty()) return;
  std::call_once(started, [&behaviour] {
    std::wstring commandLine = win32::toWide(behaviour.companionCommand);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      return;
    win32::UniqueHandle processHandle(process.hProcess);
    win32::UniqueHandle threadHandle(process.hThread);
  });
}

simulator::PinPad pinPad;
std::atomic<std::uint64_t> operationsMade{0};

// Waits at the PIN pad, writes the result and, like the real library, shows the outcome in a
// window and returns only once that window has been closed. The amount may choose the outcome.
void bufferCall(std::string_view exportName, std::string_view operation, const char* amount,
                std::initializer_list<simulator::Argument> arguments, std::uint16_t* cXMLResp,
                std::int32_t iTamMaxResp) {
  const simulator::Behaviour behaviour =
      simulator::withTestAmount(currentBehaviour(), amount == nullptr ? std::string_view() : amount, exportName,
                                static_cast<std::size_t>(std::max(iTamMaxResp, 0)));
  journal(behaviour, [&] { return simulator::journalCall(exportName, arguments, caller()); });
  crashIfAsked(behaviour, exportName);
  const bool cancelled = pinPad.waitAtPinPad(behaviour.delay);
  const simulator::Outcome outcome = cancelled ? simulator::Outcome::cancelled : behaviour.outcome;
  simulator::writeResult(simulator::resultText(behaviour, outcome, operation, ++operationsMade),
                         behaviour.resultUnits.has_value(), cXMLResp, iTamMaxResp);
  if (behaviour.showWindow) {
    const long long shownAt = showResultWindow(simulator::outcomeTitle(outcome));
    journal(behaviour, [&] { return simulator::journalWindow(exportName, shownAt); });
  }
  journal(behaviour, [&] { return simulator::journalReturn(exportName, simulator::outcomeName(outcome)); });
}

simulator::TextArgument text(const char* bytes) { return {bytes}; }
simulator::BufferArgument buffer(const std::uint16_t* units, std::int32_t capacity) { return {units, capacity}; }

}  // namespace

// The maker's library is built with one calling convention or the other; the x86 tests run both.
#ifdef ZELKA_SIMULATOR_CDECL
#define SIM_CALL __cdecl
#else
#define SIM_CALL WINAPI
#endif

extern "C" {

std::int32_t SIM_CALL fnDllIniZelkaLatente(const char* cComercio, const char* cTerminal, const char* cClaveFirma,
                                           const char* cConfPuerto, const char* cVersion) {
  return integerCall("fnDllIniZelkaLatente",
                     {text(cComercio), text(cTerminal), text(cClaveFirma), text(cConfPuerto), text(cVersion)},
                     [](const simulator::Behaviour& behaviour) {
                       makeStartWindow();
                       startCompanionOnce(behaviour);
                       pinPad.waitAtPinPad(behaviour.delay);
                     });
}

std::int32_t SIM_CALL fnDllParaZelkaLatente() { return integerCall("fnDllParaZelkaLatente", {}); }

// A payment or refund waiting at the PIN pad ends as cancelled, once the cancel's own delay is over.
std::int32_t SIM_CALL fnDllCancelaOperPinPad() {
  return integerCall("fnDllCancelaOperPinPad", {}, [](const simulator::Behaviour& behaviour) {
    ::Sleep(static_cast<DWORD>(behaviour.cancelDelay.count()));
    pinPad.cancel();
  });
}

void SIM_CALL fnDllOperPinPad(const char* cImporte, const char* cFactura, const char* cTipoOper,
                              std::uint16_t* cXMLResp, std::int32_t iTamMaxResp) {
  bufferCall("fnDllOperPinPad", "PAGO", cImporte,
             {text(cImporte), text(cFactura), text(cTipoOper), buffer(cXMLResp, iTamMaxResp), iTamMaxResp}, cXMLResp,
             iTamMaxResp);
}

void SIM_CALL fnDllOperComContable(const char* cNumPedido, const char* cRTSOriginal, const char* cImporte,
                                   const char* cFactura, const char* cTipoOper, std::uint16_t* cXMLResp,
                                   std::int32_t iTamMaxResp) {
  bufferCall("fnDllOperComContable", "DEVOLUCION", cImporte,
             {text(cNumPedido), text(cRTSOriginal), text(cImporte), text(cFactura), text(cTipoOper),
              buffer(cXMLResp, iTamMaxResp), iTamMaxResp},
             cXMLResp, iTamMaxResp);
}

void SIM_CALL fnDllOperComContableTerminal(const char* cTerminal, const char* cNumPedido, const char* rtsvacio,
                                           const char* cImporte, const char* cFactura, const char* cTipoOper,
                                           std::uint16_t* cXMLResp, std::int32_t iTamMaxResp) {
  bufferCall("fnDllOperComContableTerminal", "DEVOLUCION TERMINAL", cImporte,
             {text(cTerminal), text(cNumPedido), text(rtsvacio), text(cImporte), text(cFactura), text(cTipoOper),
              buffer(cXMLResp, iTamMaxResp), iTamMaxResp},
             cXMLResp, iTamMaxResp);
}

void SIM_CALL fnDllComContableTrj(const char* cImporte, const char* cFactura, const char* cNumPedido,
                                  const char* rtsvacio, std::uint16_t* cXMLResp, std::int32_t iTamMaxResp) {
  bufferCall("fnDllComContableTrj", "DEVOLUCION TARJETA", cImporte,
             {text(cImporte), text(cFactura), text(cNumPedido), text(rtsvacio), buffer(cXMLResp, iTamMaxResp),
              iTamMaxResp},
             cXMLResp, iTamMaxResp);
}

}  // extern "C"
