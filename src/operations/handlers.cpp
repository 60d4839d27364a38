#include "operations/operations.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "exchange/response.hpp"
#include "exchange/url.hpp"
#include "log/logger.hpp"
#include "operations/gate.hpp"
#include "operations/json_string.hpp"
#include "operations/result_body.hpp"
#include "operations/trim.hpp"
#include "outcomes/journal.hpp"
#include "terminal/binding.hpp"

namespace operations {

namespace {

constexpr auto resultCapacity = static_cast<std::int32_t>(resultBufferUnits);

struct FreeResultBuffer {
  void operator()(std::uint16_t* units) const { std::free(units); }
};
using ResultBuffer = std::unique_ptr<std::uint16_t[], FreeResultBuffer>;

// calloc takes a block this large straight from the system as zero pages, so only the pages the
// library writes are ever touched; zeroing it ourselves would touch all 1 MiB on every payment.
ResultBuffer newResultBuffer() {
  auto* units = static_cast<std::uint16_t*>(std::calloc(resultBufferUnits, sizeof(std::uint16_t)));
  if (units == nullptr) throw std::bad_alloc();
  return ResultBuffer(units);
}

// Converts the library's result (UTF-16LE up to its first zero unit), logs it and answers with it.
void zelkaJsonResponse(exchange::ResponseWriter& w, std::span<const std::uint16_t> xml, RecordedOperation& record) {
  std::string body = resultBody(xml.data(), xml.size());
  logging::logger().stamped("zelkaJsonResponse %s", body);
  std::string text = resultText(body);
  record.answer(w, 200, std::move(body), std::move(text));
}

// A payment or refund's library call, which writes its result into xml.
using ResultCall = void (*)(MemberValues values, std::uint16_t* xml);

// A payment or refund: the library writes its result into a fresh zero-filled buffer, which is
// converted and answered once the flag is free again.
void withResultBuffer(const GatedRoute& route, exchange::ResponseWriter& w, exchange::Request& r, ResultCall call) {
  gated(route, w, r, [&](MemberValues values, RecordedOperation& record) {
    ResultBuffer xml = newResultBuffer();
    record.callingLibrary();
    call(values, xml.get());
    logging::logger().stamped("%s end", route.name);
    record.releaseFlag();
    zelkaJsonResponse(w, std::span<const std::uint16_t>(xml.get(), resultBufferUnits), record);
  });
}

// The cancel call, counted as at the library until it comes back.
std::int32_t cancelAtLibrary() {
  const CancelAtLibrary atLibrary;
  return terminal::_fnDllCancelaOperPinPad();
}

// A lookup's value read as an operation's member value is, from any bytes: a till on an ANSI code
// page finds its payment by the bytes it paid with.
std::string asMemberValue(const exchange::QueryValue& query) {
  return std::string(trimWhiteSpace(validUtf8(query.value)));
}

}  // namespace

void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr std::array<std::string_view, 5> names = {"comercio", "terminal", "firma", "puerto", "version"};
  gated({"zelkaInit", "Init", names}, w, r, [&](MemberValues v, RecordedOperation& record) {
    record.callingLibrary();
    terminal::_fnDllParaZelkaLatente();
    const std::int32_t ret = terminal::fnDllIniZelkaLatente(v[0], v[1], v[2], v[3], v[4]);
    logging::logger().stamped("zelkaInit end %d", ret);
    record.releaseFlag();
    record.answer(w, 200, std::to_string(ret), ret);
  });
}

void zelkaStop(exchange::ResponseWriter& w, exchange::Request&) {
  logging::logger().stamped("zelkaStop start");
  const std::int32_t ret = terminal::_fnDllParaZelkaLatente();
  logging::logger().stamped("zelkaStop end %d", ret);
  exchange::ResponseWithJSON(w, std::to_string(ret), 200);
}

void zelkaPago(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr std::array<std::string_view, 2> names = {"importe", "numero"};
  withResultBuffer({"zelkaPago", "Pago", names}, w, r, [](MemberValues v, std::uint16_t* xml) {
    terminal::fnDllOperPinPad(v[0], v[1], "PAGO", xml, resultCapacity);
  });
}

void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request&) {
  const std::int32_t ret = cancelAtLibrary();
  exchange::ResponseWithJSON(w, std::to_string(ret), 200);
}

void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr std::array<std::string_view, 4> names = {"numpedido", "rtsoriginal", "importe", "numero"};
  withResultBuffer({"zelkaDevolucion", "Devolucion", names}, w, r, [](MemberValues v, std::uint16_t* xml) {
    terminal::fnDllOperComContable(v[0], v[1], v[2], v[3], "DEVOLUCION", xml, resultCapacity);
  });
}

void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr std::array<std::string_view, 4> names = {"terminal", "numpedido", "importe", "numero"};
  withResultBuffer({"zelkaDevolucionTerminal", "Devolucionterminal", names}, w, r,
                   [](MemberValues v, std::uint16_t* xml) {
                     terminal::fnDllOperComContableTerminal(v[0], v[1], v[2], v[3], "DEVOLUCION", xml,
                                                            resultCapacity);
                   });
}

void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr std::array<std::string_view, 3> names = {"numpedido", "importe", "numero"};
  withResultBuffer({"zelkaDevolucionTarjeta", "Devoluciontarjeta", names}, w, r,
                   [](MemberValues v, std::uint16_t* xml) {
                     terminal::fnDllComContableTrj(v[0], v[1], v[2], xml, resultCapacity);
                   });
}

void zelkaOperacion(exchange::ResponseWriter& w, exchange::Request& r) {
  const exchange::QueryValue numero = exchange::queryValue(r.rawQuery(), "numero");
  const exchange::QueryValue clave = exchange::queryValue(r.rawQuery(), "clave");
  if (numero.malformed || clave.malformed) {
    exchange::answerJsonText(w, numero.malformed ? R"({"error":"numero mal codificado"})" : R"({"error":"clave mal codificada"})",
                             400);
    return;
  }
  const std::optional<std::string> found = clave.present    ? outcomes::journal().lookupByClave(asMemberValue(clave))
                                            : numero.present ? outcomes::journal().lookup(asMemberValue(numero))
                                                             : outcomes::journal().lookup(std::nullopt);
  if (found)
    exchange::answerJsonText(w, *found, 200);
  else
    exchange::answerJsonText(w, "{\"error\":\"operaci\xC3\xB3n no encontrada\"}", 404);
}

}  // namespace operations
