#include "operations/handlers.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/response.hpp"
#include "exchange/url.hpp"
#include "log/logger.hpp"
#include "operations/answers.hpp"
#include "operations/json_string.hpp"
#include "operations/result_body.hpp"
#include "operations/trim.hpp"
#include "terminal/binding.hpp"

namespace operations {

namespace {

// Counted in UTF-16 units, as the buffer's allocation is, not in bytes.
constexpr auto resultCapacity = static_cast<std::int32_t>(resultBufferUnits);

std::int32_t init(MemberValues v) {
  terminal::_fnDllParaZelkaLatente();
  return terminal::fnDllIniZelkaLatente(v[0], v[1], v[2], v[3], v[4]);
}

void pago(MemberValues v, std::uint16_t* xml) { terminal::fnDllOperPinPad(v[0], v[1], "PAGO", xml, resultCapacity); }

void devolucion(MemberValues v, std::uint16_t* xml) {
  terminal::fnDllOperComContable(v[0], v[1], v[2], v[3], "DEVOLUCION", xml, resultCapacity);
}

void devolucionTerminal(MemberValues v, std::uint16_t* xml) {
  terminal::fnDllOperComContableTerminal(v[0], v[1], v[2], v[3], "DEVOLUCION", xml, resultCapacity);
}

void devolucionTarjeta(MemberValues v, std::uint16_t* xml) {
  terminal::fnDllComContableTrj(v[0], v[1], v[2], xml, resultCapacity);
}

constexpr std::array<std::string_view, 5> initMembers = {"comercio", "terminal", "firma", "puerto", "version"};
constexpr std::array<std::string_view, 2> pagoMembers = {"importe", "numero"};
constexpr std::array<std::string_view, 4> devolucionMembers = {"numpedido", "rtsoriginal", "importe", "numero"};
constexpr std::array<std::string_view, 4> devolucionTerminalMembers = {"terminal", "numpedido", "importe", "numero"};
constexpr std::array<std::string_view, 3> devolucionTarjetaMembers = {"numpedido", "importe", "numero"};

constexpr GatedRoute initRoute{"zelkaInit", "Init", initMembers, init};
constexpr GatedRoute pagoRoute{"zelkaPago", "Pago", pagoMembers, pago};
constexpr GatedRoute devolucionRoute{"zelkaDevolucion", "Devolucion", devolucionMembers, devolucion};
constexpr GatedRoute devolucionTerminalRoute{"zelkaDevolucionTerminal", "Devolucionterminal",
                                             devolucionTerminalMembers, devolucionTerminal};
constexpr GatedRoute devolucionTarjetaRoute{"zelkaDevolucionTarjeta", "Devoluciontarjeta", devolucionTarjetaMembers,
                                            devolucionTarjeta};

// The cancel call, counted just before it is passed to the library.
std::int32_t cancelAtLibrary(CancelCounts& counts) {
  counts.passedToLibrary.fetch_add(1);
  return terminal::_fnDllCancelaOperPinPad();
}

// A lookup's value read as an operation's member value is, from any bytes: a till on an ANSI code
// page finds its payment by the bytes it paid with.
std::string asMemberValue(const exchange::QueryValue& query) {
  return std::string(trimWhiteSpace(validUtf8(query.value)));
}

}  // namespace

void Handlers::zelkaInit(exchange::ResponseWriter& w, exchange::Request& r) const { gated(state_, initRoute, w, r); }

void Handlers::zelkaStop(exchange::ResponseWriter& w, exchange::Request& r) const {
  logging::logger().stamped("zelkaStop start");
  const std::int32_t ret = terminal::_fnDllParaZelkaLatente();
  logging::logger().stamped("zelkaStop end %d", ret);
  answerReturned(answerFormOf(r), w, ret);
}

void Handlers::zelkaPago(exchange::ResponseWriter& w, exchange::Request& r) const { gated(state_, pagoRoute, w, r); }

void Handlers::zelkaCancelar(exchange::ResponseWriter& w, exchange::Request& r) const {
  const std::int32_t ret = cancelAtLibrary(state_.cancels);
  answerReturned(answerFormOf(r), w, ret);
}

void Handlers::zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r) const {
  gated(state_, devolucionRoute, w, r);
}

void Handlers::zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r) const {
  gated(state_, devolucionTerminalRoute, w, r);
}

void Handlers::zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r) const {
  gated(state_, devolucionTarjetaRoute, w, r);
}

void Handlers::zelkaOperacion(exchange::ResponseWriter& w, exchange::Request& r) const {
  const exchange::QueryValue numero = exchange::queryValue(r.rawQuery(), "numero");
  const exchange::QueryValue clave = exchange::queryValue(r.rawQuery(), "clave");
  if (numero.malformed || clave.malformed) {
    exchange::answerJsonText(w, numero.malformed ? R"({"error":"numero mal codificado"})" : R"({"error":"clave mal codificada"})",
                             400);
    return;
  }
  const std::optional<std::string> found = clave.present    ? state_.journal.lookupByClave(asMemberValue(clave))
                                            : numero.present ? state_.journal.lookup(asMemberValue(numero))
                                                             : state_.journal.lookup(std::nullopt);
  if (found)
    exchange::answerJsonText(w, *found, 200);
  else
    exchange::answerJsonText(w, "{\"error\":\"operaci\xC3\xB3n no encontrada\"}", 404);
}

}  // namespace operations
