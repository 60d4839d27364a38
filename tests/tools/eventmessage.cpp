// Test tool: an event's text as the Event Viewer makes it, from the message table of a module.
//   eventmessage MODULE ID [INSERT...]   prints the message ID with the inserts %1, %2, ... in UTF-8,
//                                         or ends with 1 when the module has no such message
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "win32/text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: eventmessage MODULE ID [INSERT...]\n", stderr);
    return 2;
  }
  const HMODULE module = ::LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::fprintf(stderr, "eventmessage: cannot load the module: %lu\n", ::GetLastError());
    return 1;
  }
  std::vector<DWORD_PTR> inserts;
  for (int i = 3; i < argc; ++i) inserts.push_back(reinterpret_cast<DWORD_PTR>(argv[i]));
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module,
      static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), 0, reinterpret_cast<wchar_t*>(&text), 0,
      reinterpret_cast<va_list*>(inserts.data()));
  if (length == 0) {
    std::fprintf(stderr, "eventmessage: no message: %lu\n", ::GetLastError());
    return 1;
  }
  const std::string utf8 = win32::toUtf8(std::wstring_view(text, length));
  ::LocalFree(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  return 0;
}
