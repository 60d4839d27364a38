/*
 * Gives the native build its local time, error output, process exit, threads and call-stack text
 * through POSIX and glibc calls. startThread hands the body to runThreadBody as a raw pointer, and
 * the new thread frees it. describeCallStack only collects addresses and leaves their naming to
 * describeFrames.
 */
#include "platform/platform.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace platform {

LocalTime localNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // tm_year counts from 1900 and tm_mon from 0; tm_gmtoff is in seconds, so 3600 becomes 60
  // minutes.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
          static_cast<int>(parts.tm_gmtoff / 60)};
}

void writeStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    // A signal came before any byte was written: try again. Any other error drops the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void exitProcess(int status) { ::_exit(status); }

namespace {
void* runThreadBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}
}  // namespace

failure::Result<void> startThread(std::function<void()> body, std::size_t stackReserveBytes) {
#if defined(__SANITIZE_ADDRESS__)
  stackReserveBytes *= 4;  // sanitizer instrumentation needs room of its own
#endif
  pthread_attr_t attributes;
  if (const int failed = pthread_attr_init(&attributes); failed != 0) return failure::errnoFailure(failed);
  // pthread_attr_setstacksize refuses sizes below PTHREAD_STACK_MIN, which would leave the default
  // size in force.
  pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackReserveBytes, PTHREAD_STACK_MIN));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  // The pthread functions return their error rather than set errno.
  const int failed = pthread_create(&thread, &attributes, runThreadBody, owned.get());
  pthread_attr_destroy(&attributes);
  if (failed != 0) return failure::errnoFailure(failed);
  // The thread owns the body from here; on the failure return above, owned still frees it.
  owned.release();
  return {};
}

std::string describeCallStack(std::size_t maxBytes) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  return describeFrames(frames, static_cast<std::size_t>(count), maxBytes);
}

std::string describeFrames(void* const* frames, std::size_t count, std::size_t maxBytes) {
  // backtrace_symbols allocates the pointers and their strings as one block, so one free releases
  // both. When it returns null the text stays empty.
  std::unique_ptr<char*, void (*)(void*)> names(::backtrace_symbols(frames, static_cast<int>(count)), std::free);
  std::string text;
  for (std::size_t i = 0; names && i < count; ++i) {
    text += names.get()[i];
    text += '\n';
  }
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

}  // namespace platform
