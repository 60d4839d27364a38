// Test tool: holds a file open without sharing it, as a backup or antivirus program may at the
// moment another program wants it, until the tool is ended.
//   holdfile PATH      opens PATH for reading with no sharing, prints "held", then waits
#include <windows.h>

#include <cstdio>

#include "win32/handles.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: holdfile PATH\n", stderr);
    return 2;
  }
  const win32::UniqueFileHandle file(
      ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    std::fprintf(stderr, "holdfile: cannot open the file: %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}
