#include "win32/thread.hpp"

#include <memory>
#include <utility>

#include "win32/error.hpp"

namespace win32 {
namespace {

DWORD WINAPI runThreadBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

failure::Result<UniqueHandle> startThread(std::function<void()> body, std::size_t stackReserveBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  UniqueHandle thread(::CreateThread(nullptr, stackReserveBytes, runThreadBody, owned.get(),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  // The error is read into the result before the closure is freed, which may change it.
  if (!thread) return lastFailure();
  owned.release();
  return thread;
}

}  // namespace win32
