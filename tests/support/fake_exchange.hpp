#pragma once
// One HTTP exchange without a socket, for the tests of handlers and routing: a request whose body
// arrives in scripted pieces, and a response writer that keeps the answer.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/exchange.hpp"

namespace fake {

// The body's pieces, each of at most size bytes.
inline std::deque<std::string> pieces(std::string_view body, std::size_t size) {
  std::deque<std::string> split;
  for (std::size_t at = 0; at < body.size(); at += size) split.emplace_back(body.substr(at, size));
  return split;
}

// Serves its body in the pieces given (a read takes at most one piece), then its end, or a failed
// read when failAtEnd; counts the reads. Tells its body cut short when cutShort says so.
class ScriptedRequest final : public exchange::Request {
 public:
  explicit ScriptedRequest(std::deque<std::string> body = {}, std::string method = "POST",
                           std::string path = "/ZELKA/Pago", std::string query = "")
      : body_(std::move(body)), method_(std::move(method)), path_(std::move(path)), query_(std::move(query)) {}

  std::string_view method() const override { return method_; }
  std::string_view path() const override { return path_; }
  std::string_view rawQuery() const override { return query_; }
  std::string_view remoteAddress() const override { return "127.0.0.1:1"; }
  std::optional<std::string_view> header(std::string_view name) const override {
    auto found = headers.find(std::string(name));
    if (found == headers.end()) return std::nullopt;
    return std::string_view(found->second);
  }
  exchange::BodyRead readBody(char* data, std::size_t capacity) override {
    ++reads;
    if (body_.empty()) return {failAtEnd ? exchange::BodyRead::State::failed : exchange::BodyRead::State::end, 0};
    std::string& piece = body_.front();
    const std::size_t size = std::min(capacity, piece.size());
    std::memcpy(data, piece.data(), size);
    piece.erase(0, size);
    if (piece.empty()) body_.pop_front();
    return {exchange::BodyRead::State::data, size};
  }
  bool bodyCutShort() override {
    ++cutShortChecks;
    return cutShort;
  }

  bool failAtEnd = false;
  bool cutShort = false;  // what bodyCutShort answers
  int cutShortChecks = 0;
  int reads = 0;
  std::map<std::string, std::string> headers;  // by the exact name a lookup gives

 private:
  std::deque<std::string> body_;
  std::string method_, path_, query_;
};

// Keeps the status, headers and body as a handler writes them; onStatus runs when the status is
// written, for tests that look at the program's state at that moment.
class RecordedResponse : public exchange::ResponseWriter {
 public:
  void setHeader(std::string_view name, std::string_view value) override {
    if (status == 0) headers[std::string(name)] = value;
  }
  void writeHeader(int code) override {
    if (status != 0) return;
    status = code;
    if (onStatus) onStatus();
  }
  void write(std::string_view bytes) override {
    writeHeader(200);
    body += bytes;
  }
  bool deliver() override {
    ++deliveries;
    return reachesClient;
  }

  std::function<void()> onStatus;
  bool reachesClient = true;  // what deliver() says
  int deliveries = 0;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

}  // namespace fake
