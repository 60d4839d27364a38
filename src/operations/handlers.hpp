#pragma once
// The terminal operations behind the POST routes, and the lookup of what became of one, on the gate
// state they are made with. Start, payment and the three refunds are gated: one at a time, a second
// one meanwhile gets 429. Stop and cancel always reach the library, so that they are served while a
// payment waits at the PIN pad. A failing library call throws out of the handler (the server then
// drops the connection) with the busy flag released. Each answers as it always did, or as one JSON
// object when the request's Accept asks for it (answers.hpp).
#include "exchange/exchange.hpp"
#include "operations/gate.hpp"

namespace operations {

class Handlers {
 public:
  explicit Handlers(GateState& state) : state_(state) {}

  void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r) const;
  void zelkaStop(exchange::ResponseWriter& w, exchange::Request& r) const;
  void zelkaPago(exchange::ResponseWriter& w, exchange::Request& r) const;
  void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r) const;
  void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r) const;
  void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r) const;
  void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request& r) const;

  // GET /ZELKA/Operacion[?numero=...][&clave=...]: the latest operation (with that invoice number,
  // or recorded with that Idempotency-Key, which wins over numero) as the journal tells it, as a JSON
  // object; 404 with {"error": ...} when there is none, 400 when a value's escapes are malformed.
  // Never waits for the busy flag: an operation at the PIN pad is "en curso".
  void zelkaOperacion(exchange::ResponseWriter& w, exchange::Request& r) const;

 private:
  GateState& state_;
};

}  // namespace operations
