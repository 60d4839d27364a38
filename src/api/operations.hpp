#pragma once
// The terminal operations behind the POST routes. Start, payment and the three refunds are gated:
// one at a time, a second one meanwhile gets 429. Stop and cancel always reach the library, so
// that they are served while a payment waits at the PIN pad. A failing library call throws out of
// the handler (the server then drops the connection) with the busy flag released.
#include <cstdint>
#include <span>

#include "api/http.hpp"

namespace api {

void zelkaInit(ResponseWriter& w, Request& r);
void zelkaStop(ResponseWriter& w, Request& r);
void zelkaPago(ResponseWriter& w, Request& r);
void zelkaDevolucion(ResponseWriter& w, Request& r);
void zelkaDevolucionTerminal(ResponseWriter& w, Request& r);
void zelkaDevolucionTarjeta(ResponseWriter& w, Request& r);
void zelkaCancelar(ResponseWriter& w, Request& r);

// Answers 200 with the library's result text (UTF-16LE, up to its first zero unit) and logs it.
void zelkaJsonResponse(ResponseWriter& w, std::span<const std::uint16_t> xml);

}  // namespace api
