#include "terminal/library_text.hpp"

#include <cstring>

namespace terminal {

LibraryText::LibraryText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return;
  bytes_ = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  std::memcpy(bytes_.get(), text.data(), text.size());
  bytes_[text.size()] = '\0';
}

}  // namespace terminal
