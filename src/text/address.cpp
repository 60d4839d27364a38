#include "text/address.hpp"

namespace text {

std::string_view withoutIpv6Brackets(std::string_view address) {
  const bool bracketed = address.size() >= 2 && address.front() == '[' && address.back() == ']';
  return bracketed ? address.substr(1, address.size() - 2) : address;
}

}  // namespace text
