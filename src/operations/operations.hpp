#pragma once
// The terminal operations behind the POST routes. Start, payment and the three refunds are gated:
// one at a time, a second one meanwhile gets 429. Stop and cancel always reach the library, so
// that they are served while a payment waits at the PIN pad. A failing library call throws out of
// the handler (the server then drops the connection) with the busy flag released.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "exchange/exchange.hpp"

namespace operations {

void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaStop(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaPago(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r);
void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request& r);

// GET /ZELKA/Operacion[?numero=...]: the latest operation (with that invoice number) as the
// journal tells it, as a JSON object; 404 with {"error": ...} when there is none. Never waits for
// the busy flag: an operation at the PIN pad is "en curso".
void zelkaOperacion(exchange::ResponseWriter& w, exchange::Request& r);

}  // namespace operations
