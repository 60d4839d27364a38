// The client's side of a connection as the server learns it, over real loopback sockets: whether an
// answer reached a client that stayed, half-closed or closed (with bytes the handler left unread),
// whether a body was cut short, and the bytes taken in on the way, which stay the next request's.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "exchange/response.hpp"
#include "http/peer.hpp"
#include "loopback_server.hpp"

namespace {

using namespace std::chrono_literals;

using testserver::Client;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

class PeerTest : public testserver::ServerTest {
 protected:
  void start(exchange::Handler handler) {
    http::ServerSettings settings;
    settings.readTimeout = 3s;
    ServerTest::start(std::move(handler), settings);
  }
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
      EXPECT_NE(client.readUntil("answer").find("answer"), std::string::npos);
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

// The client closes in the moment between the look before the answer and its write: the look then
// saw a client still sending, and only a look once the answer is out tells it gone.
TEST(PeerLookAfterTheAnswer, AClientGoneJustBeforeTheWriteGotNothing) {
  enum class Then { stays, closes, readsAndCloses };
  struct Case {
    const char* label;
    Then then;
    bool delivered;
  } const cases[] = {
      {"stays", Then::stays, true},
      {"closes before the write", Then::closes, false},
      {"reads the answer and closes", Then::readsAndCloses, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client(io), served(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(served);
    http::DeadlineStream stream(served);
    http::BufferBudget budget(1 << 20);
    http::BufferRoom room{budget};
    http::ReadBuffer buffer{http::BudgetedAllocator<char>(room)};
    http::Peer peer(stream, buffer, 200ms);

    net::write(client, net::buffer(std::string_view("request")));
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(peer.takeInArrived(), http::PeerSending::open);
    if (c.then == Then::closes) {
      client.close();
      std::this_thread::sleep_for(20ms);
    }
    std::thread reader;
    if (c.then == Then::readsAndCloses)
      reader = std::thread([&client] {
        char answer[6];
        net::read(client, net::buffer(answer));
        client.close();
      });
    error_code ec;
    stream.expireWritesAt(std::chrono::steady_clock::now() + 3s);
    net::write(stream, net::buffer(std::string_view("answer")), ec);
    EXPECT_FALSE(ec) << ec.message();
    if (reader.joinable()) reader.join();
    EXPECT_EQ(peer.answerReached(http::PeerSending::open), c.delivered);
  }
}

}  // namespace
