#include "text/address.hpp"

namespace text {

std::string_view withoutIpv6Brackets(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') return address.substr(1, address.size() - 2);
  return address;
}

}  // namespace text
