#pragma once
// A request value in the form the payment library takes a text.
#include <memory>
#include <string_view>

namespace terminal {

// The value's bytes unchanged (no code-page conversion, trimming or limit) followed by one zero
// byte, made for one call and released when the export has returned. A value holding a zero byte
// cannot be told apart from a shorter one by the library, so it is passed as a null pointer.
class LibraryText {
 public:
  explicit LibraryText(std::string_view text);

  const char* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

}  // namespace terminal
