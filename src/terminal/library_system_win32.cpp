#include "terminal/library_system.hpp"

#include <windows.h>

#include "terminal/export_call.hpp"
#include "win32/error.hpp"
#include "win32/text.hpp"

namespace terminal::system {

void* loadLibrary(const char* fileName, bool systemDirectoryOnly, unsigned long& error) {
  const std::wstring name = win32::toWide(fileName);
  HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, systemDirectoryOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
  if (module == nullptr) error = ::GetLastError();
  return module;
}

void* findProcedure(void* module, const char* name, unsigned long& error) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr) error = ::GetLastError();
  return reinterpret_cast<void*>(address);
}

std::string errorText(unsigned long code) { return win32::systemMessage(code); }

std::int32_t callExport(void* address, std::span<const Word> arguments) {
  ::SetLastError(0);
  return invokeExport(address, arguments);
}

}  // namespace terminal::system
