#pragma once
#include <windows.h>

#include <memory>

namespace win32 {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

// The one owner of a kernel handle.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace win32
