#pragma once
// One owner type per kind of Win32 resource, each closing it the one right way and knowing which
// values the functions that hand it out use for "none".
#include <windows.h>

#include <bcrypt.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace win32 {

// The values that stand for no resource, as integers: INVALID_HANDLE_VALUE is (HANDLE)-1, and a
// pointer made from an integer cannot be a template argument.
enum class NoneValue : std::intptr_t { null = 0, invalidHandle = -1 };

// Owns one resource and frees it with Close. An empty owner holds Empty; AlsoNone are other values
// that mean no resource. None of them is ever closed.
template <class Resource, auto Close, NoneValue Empty, NoneValue... AlsoNone>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(Resource resource) : resource_(resource) {}
  UniqueResource(UniqueResource&& other) noexcept : resource_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  Resource get() const { return resource_; }
  // For a function that hands the resource out through a pointer (CreatePipe, RegOpenKeyExW, the
  // BCrypt openers): frees what is held and gives the place to fill, so that what the call makes
  // has its owner from the first moment.
  Resource* put() {
    reset();
    return &resource_;
  }
  explicit operator bool() const { return !isNone(resource_); }
  [[nodiscard]] Resource release() { return std::exchange(resource_, valueOf(Empty)); }
  void reset(Resource resource = valueOf(Empty)) {
    if (const Resource old = std::exchange(resource_, resource); !isNone(old)) Close(old);
  }

 private:
  static Resource valueOf(NoneValue none) { return reinterpret_cast<Resource>(static_cast<std::intptr_t>(none)); }
  static bool isNone(Resource resource) {
    return resource == valueOf(Empty) || ((resource == valueOf(AlsoNone)) || ...);
  }

  Resource resource_ = valueOf(Empty);
};

// Kernel handles from functions that give null for none: CreateThread, OpenProcess, CreateEventW,
// CreateJobObjectW, CreateRemoteThread, and those that CreatePipe, DuplicateHandle and
// CreateProcessW fill in. INVALID_HANDLE_VALUE is the current process's own handle here.
using UniqueHandle = UniqueResource<HANDLE, ::CloseHandle, NoneValue::null>;

// CreateToolhelp32Snapshot gives INVALID_HANDLE_VALUE for none.
using UniqueSnapshot = UniqueResource<HANDLE, ::CloseHandle, NoneValue::invalidHandle>;

// An open file. CreateFileW gives INVALID_HANDLE_VALUE for none, and a file handle from anywhere
// else may be null: both mean none.
using UniqueFileHandle = UniqueResource<HANDLE, ::CloseHandle, NoneValue::invalidHandle, NoneValue::null>;

// FindFirstFileW gives INVALID_HANDLE_VALUE for none.
using UniqueFindHandle = UniqueResource<HANDLE, ::FindClose, NoneValue::invalidHandle>;

using UniqueIcon = UniqueResource<HICON, ::DestroyIcon, NoneValue::null>;
using UniqueMenu = UniqueResource<HMENU, ::DestroyMenu, NoneValue::null>;
// An event source that RegisterEventSourceW gave.
using UniqueEventSource = UniqueResource<HANDLE, ::DeregisterEventSource, NoneValue::null>;
// A key that RegOpenKeyExW opened (never a predefined root such as HKEY_LOCAL_MACHINE).
using UniqueRegistryKey = UniqueResource<HKEY, ::RegCloseKey, NoneValue::null>;

// CNG's algorithm providers and hashes (BCryptOpenAlgorithmProvider, BCryptCreateHash).
inline void closeAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm) { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
using UniqueAlgorithmProvider = UniqueResource<BCRYPT_ALG_HANDLE, closeAlgorithmProvider, NoneValue::null>;
using UniqueHash = UniqueResource<BCRYPT_HASH_HANDLE, ::BCryptDestroyHash, NoneValue::null>;

// Memory the system allocated for the caller with LocalAlloc (CommandLineToArgvW, FormatMessageW).
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <class T>
using UniqueLocal = std::unique_ptr<T, LocalFreer>;

}  // namespace win32
