#pragma once
// How a call into the system failed, as a value: its code and the text that explains it. The shared
// layers (win32, platform, the journal's files) return it, so that a caller can both decide by the
// code and record the text.
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace failure {

struct Failure {
  // The system's code (a Windows error, an errno, an NTSTATUS); what failed tells which.
  unsigned long code = 0;
  // What it means, as the log records it.
  std::string text;
};

// A C library call's failure (an errno, or the code a pthread function returns) with its text.
inline Failure errnoFailure(int code) { return {static_cast<unsigned long>(code), std::strerror(code)}; }

// What a call made, or why it could not. Result<void> carries no value.
template <class T>
class [[nodiscard]] Result {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  Result()
    requires std::is_void_v<T>
  = default;
  Result(Value value)
    requires(!std::is_void_v<T>)
      : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failed) : state_(std::in_place_index<1>, std::move(failed)) {}

  explicit operator bool() const { return state_.index() == 0; }

  // Only for a result that holds its value.
  Value& operator*()
    requires(!std::is_void_v<T>)
  {
    return std::get<0>(state_);
  }
  const Value& operator*() const
    requires(!std::is_void_v<T>)
  {
    return std::get<0>(state_);
  }
  Value* operator->()
    requires(!std::is_void_v<T>)
  {
    return &std::get<0>(state_);
  }
  const Value* operator->() const
    requires(!std::is_void_v<T>)
  {
    return &std::get<0>(state_);
  }
  // Only for a result that failed.
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<Value, Failure> state_;
};

}  // namespace failure
