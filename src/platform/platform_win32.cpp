#include "platform/platform.hpp"

#include <winsock2.h>
#include <windows.h>

#include <memory>

namespace platform {

LocalTime localNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void writeStderr(std::string_view bytes) {
  HANDLE output = ::GetStdHandle(STD_ERROR_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void exitProcess(int status) { ::ExitProcess(static_cast<UINT>(status)); }

namespace {
DWORD WINAPI runThreadBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}
}  // namespace

bool startThread(std::function<void()> body, std::size_t stackReserveBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = ::CreateThread(nullptr, stackReserveBytes, runThreadBody, owned.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  owned.release();
  ::CloseHandle(thread);
  return true;
}

std::string describeCallStack(std::size_t maxBytes) {
  void* frames[62];
  USHORT count = ::CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string text;
  for (USHORT i = 0; i < count && text.size() < maxBytes; ++i) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(frames[i]), &module)) {
      DWORD length = ::GetModuleFileNameA(module, name, MAX_PATH);
      if (length == 0) name[0] = '?', name[1] = '\0';
    }
    const char* base = name;
    for (const char* p = name; *p; ++p)
      if (*p == '\\' || *p == '/') base = p + 1;
    char line[MAX_PATH + 64];
    auto offset = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i]) -
                                                  reinterpret_cast<std::uintptr_t>(module));
    std::snprintf(line, sizeof line, "\t%s+0x%llx\n", base, offset);
    text += line;
  }
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

SocketWait waitSocket(std::uintptr_t socket, bool forWrite, int timeoutMilliseconds) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  int result = ::WSAPoll(&entry, 1, timeoutMilliseconds);
  if (result == SOCKET_ERROR) return SocketWait::failed;
  return result == 0 ? SocketWait::timedOut : SocketWait::ready;
}

}  // namespace platform
