#include "api/operations.hpp"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "api/body_reader.hpp"
#include "api/busy_flag.hpp"
#include "api/result_body.hpp"
#include "api/service.hpp"
#include "api/trim.hpp"
#include "shell/logger.hpp"
#include "terminal/binding.hpp"

namespace api {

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
void gated(std::string_view name, ResponseWriter& w, Request& r, Operation&& operation) {
  shell::Logger& log = shell::logger();
  log.printf("\n%s %s start\n\n", shell::stamp(), name);
  BusyFlagHold flag;
  if (!flag.held()) {
    log.printf("\n%s %s busy\n\n", shell::stamp(), name);
    ResponseWithJSON(w, busyAnswer, 429);
    return;
  }
  std::optional<BodyMembers> vars = readJsonBody(r);
  if (!vars) {
    flag.release();
    ResponseWithJSON(w, refusedBodyAnswer, 400);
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
void withResultBuffer(std::string_view name, ResponseWriter& w, Request& r, LibraryCall&& call) {
  gated(name, w, r, [&](const BodyMembers& vars, BusyFlagHold& flag) {
    ResultBuffer xml = newResultBuffer();
    call(vars, xml.get());
    shell::logger().printf("\n%s %s end\n\n", shell::stamp(), name);
    flag.release();
    zelkaJsonResponse(w, std::span<const std::uint16_t>(xml.get(), resultBufferUnits));
  });
}

}  // namespace

void zelkaInit(ResponseWriter& w, Request& r) {
  gated("zelkaInit", w, r, [&](const BodyMembers& vars, BusyFlagHold& flag) {
    terminal::_fnDllParaZelkaLatente();
    const std::string_view comercio = member(vars, "comercio");
    const std::string_view terminalNumber = member(vars, "terminal");
    const std::string_view firma = member(vars, "firma");
    const std::string_view puerto = member(vars, "puerto");
    const std::string_view version = member(vars, "version");
    const std::int32_t ret = terminal::fnDllIniZelkaLatente(comercio, terminalNumber, firma, puerto, version);
    shell::logger().printf("\n%s zelkaInit end %d\n\n", shell::stamp(), ret);
    flag.release();
    ResponseWithJSON(w, std::to_string(ret), 200);
  });
}

void zelkaStop(ResponseWriter& w, Request&) {
  shell::logger().printf("\n%s zelkaStop start\n\n", shell::stamp());
  const std::int32_t ret = terminal::_fnDllParaZelkaLatente();
  shell::logger().printf("\n%s zelkaStop end %d\n\n", shell::stamp(), ret);
  ResponseWithJSON(w, std::to_string(ret), 200);
}

void zelkaPago(ResponseWriter& w, Request& r) {
  withResultBuffer("zelkaPago", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllOperPinPad(importe, numero, "PAGO", xml, resultCapacity);
  });
}

void zelkaCancelar(ResponseWriter& w, Request&) {
  ResponseWithJSON(w, std::to_string(terminal::_fnDllCancelaOperPinPad()), 200);
}

void zelkaDevolucion(ResponseWriter& w, Request& r) {
  withResultBuffer("zelkaDevolucion", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view numpedido = member(vars, "numpedido");
    const std::string_view rtsoriginal = member(vars, "rtsoriginal");
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllOperComContable(numpedido, rtsoriginal, importe, numero, "DEVOLUCION", xml, resultCapacity);
  });
}

void zelkaDevolucionTerminal(ResponseWriter& w, Request& r) {
  withResultBuffer("zelkaDevolucionTerminal", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view terminalNumber = member(vars, "terminal");
    const std::string_view numpedido = member(vars, "numpedido");
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllOperComContableTerminal(terminalNumber, numpedido, importe, numero, "DEVOLUCION", xml,
                                           resultCapacity);
  });
}

void zelkaDevolucionTarjeta(ResponseWriter& w, Request& r) {
  withResultBuffer("zelkaDevolucionTarjeta", w, r, [](const BodyMembers& vars, std::uint16_t* xml) {
    const std::string_view numpedido = member(vars, "numpedido");
    const std::string_view importe = member(vars, "importe");
    const std::string_view numero = member(vars, "numero");
    terminal::fnDllComContableTrj(numpedido, importe, numero, xml, resultCapacity);
  });
}

void zelkaJsonResponse(ResponseWriter& w, std::span<const std::uint16_t> xml) {
  const std::string body = resultBody(xml.data(), xml.size());
  shell::logger().printf("\n%s zelkaJsonResponse %s\n\n", shell::stamp(), body);
  ResponseWithJSON(w, body, 200);
}

}  // namespace api
