#include "win32/error.hpp"

#include <windows.h>

#include <optional>

#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace win32 {
namespace {

// The system allocates the text, so that a message of any length comes whole.
std::optional<std::wstring> messageInLanguage(unsigned long code, DWORD language) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* allocated = nullptr;
  DWORD length =
      ::FormatMessageW(kFlags, nullptr, code, language, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
  UniqueLocal<wchar_t> text(allocated);
  if (length == 0 || !text) return std::nullopt;
  return std::wstring(text.get(), length);
}

}  // namespace

std::string systemMessage(unsigned long code) {
  std::optional<std::wstring> text = messageInLanguage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!text) text = messageInLanguage(code, 0);
  if (!text) return "winapi error #" + std::to_string(code);
  while (!text->empty() && (text->back() == L'\n' || text->back() == L'\r')) text->pop_back();
  return toUtf8(*text);
}

failure::Failure failureOf(unsigned long code) { return {code, systemMessage(code)}; }

failure::Failure lastFailure() { return failureOf(::GetLastError()); }

}  // namespace win32
