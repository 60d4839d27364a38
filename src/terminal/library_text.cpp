#include "terminal/library_text.hpp"

#include <algorithm>

namespace terminal {

LibraryText::LibraryText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return;
  bytes_ = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), bytes_.get());
  bytes_[text.size()] = '\0';
}

}  // namespace terminal
