// The client's side of a connection as the server learns it, over real loopback sockets: whether an
// answer reached a client that stayed, half-closed or closed (with bytes the handler left unread),
// whether a body was cut short, and the bytes taken in on the way, which stay the next request's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "captured_log.hpp"
#include "exchange/response.hpp"
#include "http/listener.hpp"

namespace {

using namespace std::chrono_literals;

// A client socket; reads give up after a few seconds.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Client() { close(); }

  void send(std::string_view data) { EXPECT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }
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

  // Until the server closes, or the received text holds `marker`.
  std::string readToEnd(std::string_view marker = {}) {
    std::string all;
    char chunk[4096];
    while (marker.empty() || all.find(marker) == std::string::npos) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  void setCork(int on) { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }

  int fd_;
};

class PeerTest : public ::testing::Test {
 protected:
  void start(exchange::Handler handler) {
    http::ListenFailure failure;
    listener_ = http::Listener::open("127.0.0.1", "0", failure);
    ASSERT_TRUE(listener_) << failure.text;
    http::ServerSettings settings;
    settings.readTimeout = 3s;
    serving_ = std::async(std::launch::async,
                          [this, handler, settings] { return listener_->serve(handler, settings, log_, standingHeaders_); });
  }

  void TearDown() override {
    if (!listener_) return;
    ::shutdown(static_cast<int>(listener_->nativeHandle()), SHUT_RDWR);
    serving_.wait();
    for (int i = 0; i < 500 && listener_->openConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listener_->openConnections(), 0);
  }

  std::uint16_t port() const { return listener_->port(); }

  std::mutex logLock_;
  std::string logText_;
  logging::Logger log_{std::make_unique<testlog::TextSink>(logText_, &logLock_)};
  http::StandingHeaders standingHeaders_;
  std::unique_ptr<http::Listener> listener_;
  std::future<http::ListenFailure> serving_;
};

// Reads the body up to the end of its object and no further, as the body reader does.
std::string readObject(exchange::Request& r) {
  std::string body;
  char byte;
  while (body.find('}') == std::string::npos) {
    const exchange::BodyRead read = r.readBody(&byte, 1);
    if (read.state != exchange::BodyRead::State::data) break;
    body += byte;
  }
  return body;
}

const std::string kChunkedHead = "POST /pay HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kObjectChunk = "2\r\n{}\r\n";
const std::string kLastChunk = "0\r\n\r\n";

// The handler reads the object, waits for the client to do what the case says, then delivers.
TEST_F(PeerTest, AnAnswerIsDeliveredUnlessTheClientClosedItsSocket) {
  enum class Leaving { stays, endsSending, closes };
  struct Case {
    const char* label;
    std::string request;  // the head and the object
    std::string after;    // sent once the handler has read the object, unread by it
    Leaving leaving;
    bool delivered;
  } const cases[] = {
      {"stays", kChunkedHead + kObjectChunk, kLastChunk, Leaving::stays, true},
      {"half-closes with nothing left", "POST /pay HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", "", Leaving::endsSending, true},
      {"half-closes behind the last chunk", kChunkedHead + kObjectChunk, kLastChunk, Leaving::endsSending, true},
      {"closes with nothing left", "POST /pay HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}", "", Leaving::closes, false},
      {"closes behind the last chunk", kChunkedHead + kObjectChunk, kLastChunk, Leaving::closes, false},
      {"closes behind a line end", "POST /pay HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n{}", "\r\n", Leaving::closes, false},
  };
  std::mutex lock;
  std::promise<void>* objectRead = nullptr;
  std::shared_future<void> clientDone;
  std::promise<bool>* delivered = nullptr;
  start([&](exchange::ResponseWriter& w, exchange::Request& r) {
    EXPECT_EQ(readObject(r), "{}");
    std::unique_lock hold(lock);
    objectRead->set_value();
    clientDone.wait();
    exchange::ResponseWithJSON(w, "answer", 200);
    delivered->set_value(w.deliver());
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::promise<void> read, done;
    std::promise<bool> reached;
    {
      std::lock_guard hold(lock);
      objectRead = &read;
      clientDone = done.get_future().share();
      delivered = &reached;
    }
    Client client(port());
    client.send(c.request);
    read.get_future().wait();
    if (c.leaving == Leaving::stays) client.send(c.after);
    if (c.leaving == Leaving::endsSending) client.sendThenEnd(c.after);
    if (c.leaving == Leaving::closes) {
      client.sendThenEnd(c.after);
      client.close();
    }
    std::this_thread::sleep_for(50ms);
    done.set_value();
    EXPECT_EQ(reached.get_future().get(), c.delivered);
    if (c.leaving != Leaving::closes) {
      EXPECT_NE(client.readToEnd("answer").find("answer"), std::string::npos);
    }
  }
}

TEST_F(PeerTest, ABodyIsCutShortOnlyWhenTheClientEndedItsSendingBeforeTheBodysEnd) {
  struct Case {
    const char* label;
    std::string request;
    bool ended;
    bool cutShort;
  } const cases[] = {
      {"whole by its length", "POST /pay HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}", true, false},
      {"shorter than its length", "POST /pay HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\n{}", true, true},
      {"whole with its last chunk", kChunkedHead + kObjectChunk + kLastChunk, true, false},
      {"without its last chunk", kChunkedHead + kObjectChunk, true, true},
      {"cut inside the last chunk", kChunkedHead + kObjectChunk + "0\r\n", true, true},
      {"the rest still to come", "POST /pay HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\n{}", false, false},
  };
  std::promise<bool>* told = nullptr;
  start([&](exchange::ResponseWriter& w, exchange::Request& r) {
    readObject(r);
    told->set_value(r.bodyCutShort());
    exchange::ResponseWithJSON(w, "answer", 200);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::promise<bool> cutShort;
    told = &cutShort;
    Client client(port());
    if (c.ended) {
      client.sendThenEnd(c.request);
    } else {
      client.send(c.request);
    }
    EXPECT_EQ(cutShort.get_future().get(), c.cutShort);
    client.endSending();
    client.readToEnd();
  }
}

// Delivering takes in the rest of the body and the next request behind it: that request is answered
// on the same connection.
TEST_F(PeerTest, ANextRequestTakenInWhileDeliveringIsServedInItsTurn) {
  std::promise<void> objectRead;
  std::promise<void> sent;
  std::shared_future<void> nextSent = sent.get_future().share();
  std::promise<bool> delivered;
  start([&](exchange::ResponseWriter& w, exchange::Request& r) {
    if (r.path() == "/next") return exchange::ResponseWithJSON(w, "next answer", 200);
    readObject(r);
    objectRead.set_value();
    nextSent.wait();
    std::this_thread::sleep_for(50ms);
    exchange::ResponseWithJSON(w, "first answer", 200);
    delivered.set_value(w.deliver());
  });
  Client client(port());
  client.send("POST /pay HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n{}");
  objectRead.get_future().wait();
  client.sendThenEnd("\r\nGET /next HTTP/1.1\r\nHost: a\r\n\r\n");
  sent.set_value();
  EXPECT_TRUE(delivered.get_future().get());
  const std::string received = client.readToEnd();
  const std::size_t first = received.find("first answer");
  EXPECT_NE(first, std::string::npos) << received;
  EXPECT_NE(received.find("next answer", first), std::string::npos) << received;
}

}  // namespace
