#include "supervision/session_copy.hpp"

namespace supervision {

std::string sessionCopyName(std::string_view port) {
  const bool digits = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    const std::size_t firstNonZero = port.find_first_not_of('0');
    port = firstNonZero == std::string_view::npos ? port.substr(port.size() - 1) : port.substr(firstNonZero);
  }
  return "Local\\ZelkaProxy-port-" + std::string(port);
}

}  // namespace supervision
