#include "http/router.hpp"

namespace http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (isPathCharacter(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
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
