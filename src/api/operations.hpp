#pragma once
// The terminal operations behind the POST routes.
#include "api/http.hpp"

namespace api {

void zelkaInit(ResponseWriter& w, Request& r);
void zelkaStop(ResponseWriter& w, Request& r);
void zelkaPago(ResponseWriter& w, Request& r);
void zelkaDevolucion(ResponseWriter& w, Request& r);
void zelkaDevolucionTerminal(ResponseWriter& w, Request& r);
void zelkaDevolucionTarjeta(ResponseWriter& w, Request& r);
void zelkaCancelar(ResponseWriter& w, Request& r);

}  // namespace api
