#include "http/listener.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <mutex>
#include <thread>

#include "http/workers.hpp"
#include "platform/platform.hpp"
#include "text/address.hpp"

namespace http {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

namespace {

bool isTemporary(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset || ec == net::error::try_again ||
         ec == net::error::interrupted || ec == net::error::timed_out;
}

std::string describeWait(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

}  // namespace

struct Listener::State {
  std::shared_ptr<net::io_context> context = std::make_shared<net::io_context>(1);
  tcp::acceptor acceptor{*context};
  std::atomic<int> openConnections{0};
  std::mutex readBuffersLock;
  std::shared_ptr<const BufferBudget> readBuffers;
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}
Listener::~Listener() = default;

std::unique_ptr<Listener> Listener::open(std::string_view ip, std::string_view port, ListenFailure& failure) {
  auto state = std::make_shared<State>();
  const std::string where = "listen tcp " + std::string(ip) + ":" + std::string(port) + ": ";
  auto fail = [&failure, &where](ListenFailure::Step step, const error_code& ec,
                                 std::string_view what) -> std::unique_ptr<Listener> {
    failure.step = step;
    failure.error = ec;
    failure.text = where + std::string(what) + (ec ? ": " + ec.message() : std::string());
    return nullptr;
  };
  std::string host(text::withoutIpv6Brackets(ip));

  bool numericPort = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  if (numericPort && (port.size() > 5 || std::stoul(std::string(port)) > 65535))
    return fail(ListenFailure::Step::address, {}, "invalid port");

  error_code ec;
  tcp::endpoint endpoint;
  tcp::resolver resolver(*state->context);
  auto found = resolver.resolve(host.empty() ? "::" : host, std::string(port), tcp::resolver::passive, ec);
  if (ec) return fail(ListenFailure::Step::address, ec, "lookup");
  endpoint = host.empty() ? tcp::endpoint(tcp::v6(), found.begin()->endpoint().port()) : found.begin()->endpoint();

  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    acceptor.open(endpoint.protocol(), ec);
  }
  failure.endpoint = endpoint;
  failure.dualStack = host.empty() && endpoint.protocol() == tcp::v6();
  if (!ec && failure.dualStack) acceptor.set_option(net::ip::v6_only(false), ec);
#ifndef _WIN32
  // On Windows this option would let another program take the port from under us.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (ec) return fail(ListenFailure::Step::socket, ec, "socket");
  acceptor.bind(endpoint, ec);
  if (ec) return fail(ListenFailure::Step::bind, ec, "bind");
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(ListenFailure::Step::listen, ec, "listen");
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

std::uint16_t Listener::port() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::uintptr_t Listener::nativeHandle() const {
  return static_cast<std::uintptr_t>(const_cast<tcp::acceptor&>(state_->acceptor).native_handle());
}

int Listener::openConnections() const { return state_->openConnections.load(); }

std::size_t Listener::bufferedBytes() const {
  std::lock_guard hold(state_->readBuffersLock);
  return state_->readBuffers ? state_->readBuffers->reserved() : 0;
}

namespace {

constexpr std::chrono::seconds kQuietBetweenBursts{10};
constexpr std::chrono::seconds kWorkerKeptIdle{10};

// What every accepted connection shares with the accept loop; the connections' threads keep their
// own share, as they may outlive the loop.
struct Serving {
  std::shared_ptr<const Service> service;
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<Listener::State> state;
  ConnectionWorkers workers{service->settings.connectionStackBytes, kWorkerKeptIdle};
  BurstRecord crowded{kQuietBetweenBursts};
  BurstRecord failing{kQuietBetweenBursts};
};

// Puts a new connection in the table and on a thread of its own; closes it when neither can be.
void startConnection(Serving& serving, std::shared_ptr<tcp::socket> socket) {
  logging::Logger& log = serving.service->log;
  const auto cap = static_cast<long long>(serving.service->settings.maxConnections);
  ConnectionId id = 0;
  switch (serving.table->admit(static_cast<std::uintptr_t>(socket->native_handle()), id)) {
    case ConnectionTable::Admission::admitted:
      break;
    case ConnectionTable::Admission::admittedInPlaceOfAnIdleOne:
      if (serving.crowded.startsBurst())
        log.printf("http: %d connections open: closing those that waited longest for a request", cap);
      break;
    case ConnectionTable::Admission::refused:
      if (serving.crowded.startsBurst())
        log.printf("http: %d connections open, each in the middle of a request: refusing new ones", cap);
      return;
  }
  ++serving.state->openConnections;
  const failure::Result<void> started =
      serving.workers.run([service = serving.service, table = serving.table, state = serving.state, socket, id]() mutable {
        try {
          serveConnection(*service, *socket, ConnectionSlot{*table, id});
        } catch (...) {
        }
        table->remove(id);
        socket.reset();
        --state->openConnections;
      });
  if (started) return;
  serving.table->remove(id);
  --serving.state->openConnections;
  if (serving.failing.startsBurst())
    log.printf("http: cannot start a thread for a connection, closing it: %s", started.failure().text);
}

}  // namespace

ListenFailure Listener::serve(exchange::Handler handler, const ServerSettings& settings, logging::Logger& log,
                           const StandingHeaders& standingHeaders) {
  Serving serving{std::make_shared<const Service>(Service{std::move(handler), settings, log, standingHeaders}),
                  std::make_shared<ConnectionTable>(settings.maxConnections, platform::abortSocket), state_};
  {
    std::lock_guard hold(state_->readBuffersLock);
    state_->readBuffers = serving.service->readBuffers;
  }
  std::chrono::milliseconds backOff{0};
  for (;;) {
    try {
      error_code ec;
      auto socket = std::make_shared<tcp::socket>(*state_->context);
      state_->acceptor.accept(*socket, ec);
      if (ec) {
        if (!isTemporary(ec)) {
          error_code local;
          return {ListenFailure::Step::accept, ec, state_->acceptor.local_endpoint(local), false, ec.message()};
        }
        backOff = backOff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backOff * 2, std::chrono::milliseconds(1000));
        log.printf("http: Accept error: %s; retrying in %s", ec.message(), describeWait(backOff));
        std::this_thread::sleep_for(backOff);
        continue;
      }
      backOff = std::chrono::milliseconds(0);
      startConnection(serving, std::move(socket));
    } catch (const std::exception& failure) {
      // Whatever failed (an allocation most likely), the loop goes on: the service must not end.
      if (serving.failing.startsBurst()) log.printf("http: taking a new connection failed: %s", failure.what());
    }
  }
}

}  // namespace http
