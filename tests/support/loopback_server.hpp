#pragma once
// The HTTP server against real sockets on loopback, with time-outs shortened for the test: a server
// on a free port with its log kept, and a client connection with blocking reads. Shared by the tests
// of the listener, of one connection's requests, of writing an answer and of the client's side.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "captured_log.hpp"
#include "exchange/response.hpp"
#include "http/listener.hpp"

namespace testserver {

// A client connection with blocking reads that give up after a few seconds.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }

  bool connected() const { return connected_; }
  void send(std::string_view data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }

  // Everything until the server closes (or the read times out).
  std::string readToEnd() {
    std::string all;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

  // Reads until the received text holds `marker`.
  std::string readUntil(std::string_view marker) {
    std::string all;
    char chunk[4096];
    while (all.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
  }

  // The bytes and the end of the sending leave in one segment: the server sees the end right behind
  // them, whenever it looks.
  void sendThenEnd(std::string_view data) {
    setCork(1);
    send(data);
    endSending();
    setCork(0);
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool closedByServer() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  void setCork(int on) { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }

  int fd_;
  bool connected_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(exchange::Handler handler, http::ServerSettings settings = {}) {
    http::ListenFailure failure;
    listener_ = http::Listener::open("127.0.0.1", "0", failure);
    ASSERT_TRUE(listener_) << failure.text;
    serving_ = std::async(std::launch::async,
                          [this, handler, settings] { return listener_->serve(handler, settings, log_, standingHeaders_); });
  }

  void TearDown() override {
    if (!listener_) return;
    ::shutdown(static_cast<int>(listener_->nativeHandle()), SHUT_RDWR);
    serving_.wait();
    for (int i = 0; i < 500 && listener_->openConnections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(listener_->openConnections(), 0);
  }

  std::uint16_t port() const { return listener_->port(); }

  std::string logText() {
    std::lock_guard<std::mutex> hold(logLock_);
    return logText_;
  }

  std::mutex logLock_;
  std::string logText_;
  logging::Logger log_{std::make_unique<testlog::TextSink>(logText_, &logLock_)};
  http::StandingHeaders standingHeaders_;
  std::unique_ptr<http::Listener> listener_;
  std::future<http::ListenFailure> serving_;
};

inline exchange::Handler answering(std::string body) {
  return [body](exchange::ResponseWriter& w, exchange::Request&) { exchange::ResponseWithJSON(w, body, 200); };
}

inline std::string bodyOf(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

}  // namespace testserver
