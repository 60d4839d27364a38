#include "operations/operations.hpp"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "exchange/response.hpp"
#include "log/logger.hpp"
#include "operations/body_reader.hpp"
#include "operations/busy_flag.hpp"
#include "operations/result_body.hpp"
#include "operations/trim.hpp"
#include "terminal/binding.hpp"

namespace operations {

std::atomic<bool> opEnCurso{false};

namespace {

constexpr std::string_view busyAnswer = "Ocupado: operaci\xC3\xB3n ya en curso";
constexpr std::string_view refusedBodyAnswer = "Incorrect body";
constexpr auto resultCapacity = static_cast<std::int32_t>(resultBufferUnits);

// The busy flag as held by the gated request that took it with one test-and-set. Released exactly
// once: by release(), or when the request ends in any other way (a library call that throws).
class BusyFlagHold {
 public:
  BusyFlagHold() : held_(!opEnCurso.exchange(true)) {}
  ~BusyFlagHold() { release(); }
  BusyFlagHold(const BusyFlagHold&) = delete;
  BusyFlagHold& operator=(const BusyFlagHold&) = delete;

  bool held() const { return held_; }
  void release() {
    if (!held_) return;
    held_ = false;
    opEnCurso.store(false);
  }

 private:
  bool held_;
};

// A member's value, trimmed; absent and null members are empty.
std::string_view member(const BodyMembers& vars, std::string_view name) {
  auto found = vars.find(name);
  return found == vars.end() ? std::string_view() : trimWhiteSpace(found->second);
}

// The steps every gated handler shares: entry line, gate, body. The operation gets the accepted
// members and the held flag, and releases the flag itself before it answers.
template <class Operation>
void gated(std::string_view name, exchange::ResponseWriter& w, exchange::Request& r, Operation&& operation) {
  logging::Logger& log = logging::logger();
  log.stamped("%s start", name);
  BusyFlagHold flag;
  if (!flag.held()) {
    log.stamped("%s busy", name);
    exchange::ResponseWithJSON(w, busyAnswer, 429);
    return;
  }
  std::optional<BodyMembers> vars = readJsonBody(r);
  if (!vars) {
    flag.release();
    exchange::ResponseWithJSON(w, refusedBodyAnswer, 400);
    return;
  }
  operation(*vars, flag);
}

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

// A payment or refund: the library writes its result into a fresh zero-filled buffer, which is
// converted and answered once the flag is free again.
template <class LibraryCall>
void withResultBuffer(std::string_view name, exchange::ResponseWriter& w, exchange::Request& r, LibraryCall&& call) {
  gated(name, w, r, [&](const BodyMembers& vars, BusyFlagHold& flag) {
    ResultBuffer xml = newResultBuffer();
    call(vars, xml.get());
    logging::logger().stamped("%s end", name);
    flag.release();
    zelkaJsonResponse(w, std::span<const std::uint16_t>(xml.get(), resultBufferUnits));
  });
}

}  // namespace

void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r) {
  gated("zelkaInit", w, r, [&](const BodyMembers& vars, BusyFlagHold& flag) {
    terminal::_fnDllParaZelkaLatente();
    const std::string_view comercio = member(vars, "comercio");
    const std::string_view terminalNumber = member(vars, "terminal");
    const std::string_view firma = member(vars, "firma");
    const std::string_view puerto = member(vars, "puerto");
    const std::string_view version = member(vars, "version");
    const std::int32_t ret = terminal::fnDllIniZelkaLatente(comercio, terminalNumber, firma, puerto, version);
    logging::logger().stamped("zelkaInit end %d", ret);
    flag.release();
    exchange::ResponseWithJSON(w, std::to_string(ret), 200);
  });
}

void zelkaStop(exchange::ResponseWriter& w, exchange::Request&) {
  logging::logger().stamped("zelkaStop start");
  const std::int32_t ret = terminal::_fnDllParaZelkaLatente();
  logging::logger().stamped("zelkaStop end %d", ret);
  exchange::ResponseWithJSON(w, std::to_string(ret), 200);
}

void zelkaPago(exchange::ResponseWriter& w, exchange::Request& r) {
  withResultBuffer("zelkaPago", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllOperPinPad(importe, numero, "PAGO", xml, resultCapacity);
  });
}

void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request&) {
  exchange::ResponseWithJSON(w, std::to_string(terminal::_fnDllCancelaOperPinPad()), 200);
}

void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r) {
  withResultBuffer("zelkaDevolucion", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view numpedido = member(vars, "numpedido");
    const std::string_view rtsoriginal = member(vars, "rtsoriginal");
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllOperComContable(numpedido, rtsoriginal, importe, numero, "DEVOLUCION", xml, resultCapacity);
  });
}

void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r) {
  withResultBuffer("zelkaDevolucionTerminal", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view terminalNumber = member(vars, "terminal");
    const std::string_view numpedido = member(vars, "numpedido");
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllOperComContableTerminal(terminalNumber, numpedido, importe, numero, "DEVOLUCION", xml,
                                           resultCapacity);
  });
}

void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r) {
  withResultBuffer("zelkaDevolucionTarjeta", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view numpedido = member(vars, "numpedido");
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllComContableTrj(numpedido, importe, numero, xml, resultCapacity);
  });
}

void zelkaJsonResponse(exchange::ResponseWriter& w, std::span<const std::uint16_t> xml) {
  const std::string body = resultBody(xml.data(), xml.size());
  logging::logger().stamped("zelkaJsonResponse %s", body);
  exchange::ResponseWithJSON(w, body, 200);
}

}  // namespace operations
