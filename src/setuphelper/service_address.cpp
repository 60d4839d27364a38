#include "setuphelper/service_address.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <variant>

#include "options/options.hpp"
#include "text/address.hpp"

namespace setuphelper {

std::optional<ServiceAddress> serviceAddress(const std::vector<std::string>& arguments) {
  const options::ParsedOptions parsed = options::parseArguments(arguments);
  const auto* options = std::get_if<options::ListenOptions>(&parsed);
  if (options == nullptr) return std::nullopt;
  ServiceAddress address;
  const auto [end, error] =
      std::from_chars(options->port.data(), options->port.data() + options->port.size(), address.port);
  if (error != std::errc() || end != options->port.data() + options->port.size()) return std::nullopt;
  address.host = std::string(text::withoutIpv6Brackets(options->ip));
  boost::system::error_code notAnAddress;
  const boost::asio::ip::address ip = boost::asio::ip::make_address(address.host, notAnAddress);
  if (address.host.empty() || (!notAnAddress && ip.is_unspecified()))
    address.host = !notAnAddress && ip.is_v6() ? "[::1]" : "127.0.0.1";
  else if (!notAnAddress && ip.is_v6())
    address.host = "[" + address.host + "]";
  return address;
}

}  // namespace setuphelper
