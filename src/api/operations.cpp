#include "api/operations.hpp"

#include "api/busy_flag.hpp"
#include "api/service.hpp"

namespace api {

std::atomic<bool> opEnCurso{false};
namespace {
void notYetAvailable(ResponseWriter& w) { ResponseWithJSON(w, "Not Implemented", 501); }
}  // namespace

void zelkaInit(ResponseWriter& w, Request&) { notYetAvailable(w); }
void zelkaStop(ResponseWriter& w, Request&) { notYetAvailable(w); }
void zelkaPago(ResponseWriter& w, Request&) { notYetAvailable(w); }
void zelkaDevolucion(ResponseWriter& w, Request&) { notYetAvailable(w); }
void zelkaDevolucionTerminal(ResponseWriter& w, Request&) { notYetAvailable(w); }
void zelkaDevolucionTarjeta(ResponseWriter& w, Request&) { notYetAvailable(w); }
void zelkaCancelar(ResponseWriter& w, Request&) { notYetAvailable(w); }

}  // namespace api
