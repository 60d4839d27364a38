#include "win32/process.hpp"

#include <windows.h>
#include <shellapi.h>

#include "win32/error.hpp"
#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace win32 {

std::vector<std::string> commandLineArguments() { return splitCommandLine(::GetCommandLineW()); }

std::vector<std::string> splitCommandLine(const std::wstring& line) {
  int count = 0;
  UniqueLocal<wchar_t*> arguments(::CommandLineToArgvW(line.c_str(), &count));
  std::vector<std::string> result;
  if (!arguments) return result;
  for (int i = 0; i < count; ++i) result.push_back(toUtf8(arguments.get()[i]));
  return result;
}

failure::Result<std::wstring> modulePath(void* module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(module), path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return lastFailure();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

failure::Result<std::wstring> executablePath() { return modulePath(nullptr); }

std::optional<std::string> environmentValue(std::string_view name) {
  const std::wstring wideName = toWide(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // The size includes the terminating null, so a variable set to nothing gives 1 and is not taken
  // for unset.
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // On success length leaves out the null: "abc" gives size 4, then length 3. If the value grew
  // between the calls, length is the larger size now needed and the result is empty.
  value.resize(length < size ? length : 0);
  return toUtf8(value);
}

std::string environmentVariable(std::string_view name) { return environmentValue(name).value_or(""); }

}  // namespace win32
