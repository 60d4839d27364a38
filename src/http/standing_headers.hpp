#pragma once
// Headers that every answer carries from the moment they are set: some facts that answers tell
// become known only after the service has started. Set from any thread; read by every answer,
// including those the server writes itself.
#include <boost/beast/http/fields.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class StandingHeaders {
 public:
  // Every answer whose head is written after this returns carries the header; of values set for
  // one name, the last wins.
  void set(std::string_view name, std::string_view value);

  // Sets each standing header in an answer's head, over any value the handler gave it.
  void applyTo(boost::beast::http::fields& head) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace http
