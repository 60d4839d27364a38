#include "operations/operations.hpp"

#include <algorithm>
#include <array>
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

// The members a gated route reads, by name in the order it reads them, and their values.
template <std::size_t Count>
using MemberNames = std::array<std::string_view, Count>;
template <std::size_t Count>
using MemberValues = std::array<std::string_view, Count>;

// Each member's value, trimmed; absent and null members are empty.
template <std::size_t Count>
MemberValues<Count> readMembers(const BodyMembers& vars, const MemberNames<Count>& names) {
  MemberValues<Count> values;
  for (std::size_t i = 0; i < Count; ++i) {
    auto found = vars.find(names[i]);
    values[i] = found == vars.end() ? std::string_view() : trimWhiteSpace(found->second);
  }
  return values;
}

// A zero character cannot reach a C library inside a text: it would end the text early, or (passed
// as a null pointer) crash a library that does not expect one.
template <std::size_t Count>
bool holdsZeroCharacter(const MemberValues<Count>& values) {
  return std::any_of(values.begin(), values.end(),
                     [](std::string_view value) { return value.find('\0') != std::string_view::npos; });
}

// The steps every gated handler shares: entry line, gate, body and members. The operation gets the
// trimmed values of the members it reads and the held flag, and releases the flag itself before it
// answers.
template <std::size_t Count, class Operation>
void gated(std::string_view name, const MemberNames<Count>& names, exchange::ResponseWriter& w, exchange::Request& r,
           Operation&& operation) {
  logging::Logger& log = logging::logger();
  log.stamped("%s start", name);
  BusyFlagHold flag;
  if (!flag.held()) {
    log.stamped("%s busy", name);
    exchange::ResponseWithJSON(w, busyAnswer, 429);
    return;
  }
  std::optional<BodyMembers> vars = readJsonBody(r);
  const MemberValues<Count> values = vars ? readMembers(*vars, names) : MemberValues<Count>{};
  if (!vars || holdsZeroCharacter(values)) {
    flag.release();
    exchange::ResponseWithJSON(w, refusedBodyAnswer, 400);
    return;
  }
  operation(values, flag);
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
template <std::size_t Count, class LibraryCall>
void withResultBuffer(std::string_view name, const MemberNames<Count>& names, exchange::ResponseWriter& w,
                      exchange::Request& r, LibraryCall&& call) {
  gated(name, names, w, r, [&](const MemberValues<Count>& values, BusyFlagHold& flag) {
    ResultBuffer xml = newResultBuffer();
    call(values, xml.get());
    logging::logger().stamped("%s end", name);
    flag.release();
    zelkaJsonResponse(w, std::span<const std::uint16_t>(xml.get(), resultBufferUnits));
  });
}

}  // namespace

void zelkaInit(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<5> names = {"comercio", "terminal", "firma", "puerto", "version"};
  gated("zelkaInit", names, w, r, [&](const MemberValues<5>& v, BusyFlagHold& flag) {
    terminal::_fnDllParaZelkaLatente();
    const std::int32_t ret = terminal::fnDllIniZelkaLatente(v[0], v[1], v[2], v[3], v[4]);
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
  constexpr MemberNames<2> names = {"importe", "numero"};
  withResultBuffer("zelkaPago", names, w, r, [](const MemberValues<2>& v, std::uint16_t* xml) {
    terminal::fnDllOperPinPad(v[0], v[1], "PAGO", xml, resultCapacity);
  });
}

void zelkaCancelar(exchange::ResponseWriter& w, exchange::Request&) {
  exchange::ResponseWithJSON(w, std::to_string(terminal::_fnDllCancelaOperPinPad()), 200);
}

void zelkaDevolucion(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<4> names = {"numpedido", "rtsoriginal", "importe", "numero"};
  withResultBuffer("zelkaDevolucion", names, w, r, [](const MemberValues<4>& v, std::uint16_t* xml) {
    terminal::fnDllOperComContable(v[0], v[1], v[2], v[3], "DEVOLUCION", xml, resultCapacity);
  });
}

void zelkaDevolucionTerminal(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<4> names = {"terminal", "numpedido", "importe", "numero"};
  withResultBuffer("zelkaDevolucionTerminal", names, w, r, [](const MemberValues<4>& v, std::uint16_t* xml) {
    terminal::fnDllOperComContableTerminal(v[0], v[1], v[2], v[3], "DEVOLUCION", xml, resultCapacity);
  });
}

void zelkaDevolucionTarjeta(exchange::ResponseWriter& w, exchange::Request& r) {
  constexpr MemberNames<3> names = {"numpedido", "importe", "numero"};
  withResultBuffer("zelkaDevolucionTarjeta", names, w, r, [](const MemberValues<3>& v, std::uint16_t* xml) {
    terminal::fnDllComContableTrj(v[0], v[1], v[2], xml, resultCapacity);
  });
}

void zelkaJsonResponse(exchange::ResponseWriter& w, std::span<const std::uint16_t> xml) {
  const std::string body = resultBody(xml.data(), xml.size());
  logging::logger().stamped("zelkaJsonResponse %s", body);
  exchange::ResponseWithJSON(w, body, 200);
}

}  // namespace operations
