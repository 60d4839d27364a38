#pragma once
// Hands each request to the handler of its exact path and method; cleans unclean paths by
// redirect and answers unknown paths and methods itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchange.hpp"

namespace http {

struct Route {
  std::string path;
  std::string method;
  exchange::Handler handler;
  // Whether it answers one JSON object to a request whose Accept asks for one (exchange/accept.hpp):
  // then the request guard's refusal does too.
  bool answersJsonOnRequest = false;
};

// "/" for empty, a leading "/", single slashes, "." dropped, ".." resolved, a trailing "/" kept.
std::string cleanUrlPath(std::string_view path);

// The path escaped for a Location header: bytes outside the URL path characters become %XX.
std::string escapeUrlPath(std::string_view path);

class Router {
 public:
  explicit Router(std::vector<Route> routes) : routes_(std::move(routes)) {}
  void serve(exchange::ResponseWriter& w, exchange::Request& r) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace http
