#pragma once
// The plainest Boost.Beast server, one thread per connection, answering every request with a fixed
// four-byte body: the yardstick servers run it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <thread>

namespace bare {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

inline void serve(tcp::socket socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    http::response<http::string_body> response(http::status::ok, request.version());
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(request.keep_alive());
    response.body() = "Pong";
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

// Accepts on 127.0.0.1:port for ever, each connection on a thread of its own.
[[noreturn]] inline void acceptForEver(unsigned short port) {
  net::io_context context(1);
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  for (;;) std::thread(serve, acceptor.accept()).detach();
}

}  // namespace bare
