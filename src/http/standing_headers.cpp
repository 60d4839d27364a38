#include "http/standing_headers.hpp"

namespace http {

void StandingHeaders::set(std::string_view name, std::string_view value) {
  std::lock_guard hold(lock_);
  headers_.emplace_back(name, value);
}

void StandingHeaders::applyTo(boost::beast::http::fields& head) const {
  std::lock_guard hold(lock_);
  for (const auto& [name, value] : headers_) head.set(name, value);
}

}  // namespace http
