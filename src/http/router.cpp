#include "http/router.hpp"

#include "text/hex.hpp"

namespace http {
namespace {

bool isPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string cleanUrlPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out = "/";
  for (std::size_t r = 0; r < path.size();) {
    std::size_t end = path.find('/', r);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(r, end - r);
    r = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > 1) {
        out.pop_back();
        out.erase(out.rfind('/') + 1);
      }
      continue;
    }
    out += element;
    out += '/';
  }
  if (out.size() > 1) out.pop_back();
  if (path.back() == '/' && out != "/") out += '/';
  return out;
}

std::string escapeUrlPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (isPathCharacter(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      out += '%';
      text::appendHex(out, std::string_view(&c, 1), text::HexCase::upper);
    }
  }
  return out;
}

void Router::serve(exchange::ResponseWriter& w, exchange::Request& r) const {
  std::string_view path = r.path();
  std::string clean = cleanUrlPath(path);
  if (clean != path) {
    std::string location = escapeUrlPath(clean);
    if (!r.rawQuery().empty()) location += "?" + std::string(r.rawQuery());
    w.setHeader("Location", location);
    w.writeHeader(301);
    return;
  }
  bool pathKnown = false;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    if (route.method == r.method()) {
      route.handler(w, r);
      return;
    }
    pathKnown = true;
  }
  if (pathKnown) {
    w.writeHeader(405);
    return;
  }
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

}  // namespace http
