#pragma once
// The terminal operations behind the POST routes. Start, payment and the three refunds are gated:
// one at a time, a second one meanwhile gets 429. Stop and cancel always reach the library, so
// that they are served while a payment waits at the PIN pad. A failing library call throws out of
// the handler (the server then drops the connection) with the busy flag released.
#include <cstdint>
#include <span>

#include "exchange/exchange.hpp"

namespace operations {

void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaStop(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaPago(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request& r);

// Answers 200 with the library's result text (UTF-16LE, up to its first zero unit) and logs it.
void zelkaJsonResponse(exchange::ResponseWriter& w, std::span<const std::uint16_t> xml);

}  // namespace operations
