// The yardstick for the service's throughput: the plainest Boost.Beast server, one thread per
// connection, answering every request with a fixed four-byte body. Usage: bare_server PORT
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <string>
#include <thread>

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

void serve(tcp::socket socket) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  net::io_context context(1);
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(std::stoi(argv[1]))));
  for (;;) std::thread(serve, acceptor.accept()).detach();
}
