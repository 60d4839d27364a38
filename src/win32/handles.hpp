#pragma once
// One owner type per kind of Win32 resource, each closing it the one right way.
#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace win32 {

// Kernel handles for which null means none (processes, threads, pipes, events).
struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Handles for which INVALID_HANDLE_VALUE, not null, means none: CreateFileW's and
// CreateToolhelp32Snapshot's results.
class UniqueFileHandle {
 public:
  UniqueFileHandle() = default;
  explicit UniqueFileHandle(HANDLE file) : file_(file) {}
  UniqueFileHandle(UniqueFileHandle&& other) noexcept : file_(other.release()) {}
  UniqueFileHandle& operator=(UniqueFileHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFileHandle() { reset(); }

  HANDLE get() const { return file_; }
  explicit operator bool() const { return file_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(file_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE file = INVALID_HANDLE_VALUE) {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = file;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

struct IconDestroyer {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

struct MenuDestroyer {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

// Memory the system allocated for the caller with LocalAlloc (CommandLineToArgvW, FormatMessageW).
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <class T>
using UniqueLocal = std::unique_ptr<T, LocalFreer>;

}  // namespace win32
