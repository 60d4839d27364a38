#include "terminal/binding.hpp"

#include <array>

#include "terminal/library.hpp"
#include "terminal/library_system.hpp"
#include "terminal/library_text.hpp"
#include "terminal/library_thread.hpp"

namespace terminal {
namespace {

Word word(const void* pointer) { return reinterpret_cast<Word>(pointer); }
Word word(std::int32_t number) { return static_cast<Word>(number); }

// The load, the lookup and the call all run on a library thread: loading runs the library's
// start-up code too.
template <const LibraryExport& Export, class... Arguments>
std::int32_t call(KeptThread& thread, LibraryProcedure<Export>& procedure, Arguments... arguments) {
  static_assert(sizeof...(Arguments) == Export.words, "the exports table gives this export another number of words");
  const std::array<Word, sizeof...(Arguments)> words{word(arguments)...};
  return thread.run([&] { return system::callExport(findExport(procedure), words); });
}

template <const LibraryExport& Export, class... Arguments>
std::int32_t gatedCall(LibraryProcedure<Export>& procedure, Arguments... arguments) {
  return call(gatedLibraryThread(), procedure, arguments...);
}

}  // namespace

std::int32_t fnDllIniZelkaLatente(std::string_view cComercio, std::string_view cTerminal, std::string_view cClaveFirma,
                                  std::string_view cConfPuerto, std::string_view cVersion) {
  const LibraryText comercio(cComercio), terminalNumber(cTerminal), claveFirma(cClaveFirma), confPuerto(cConfPuerto),
      version(cVersion);
  return _fnDllIniZelkaLatente(comercio.get(), terminalNumber.get(), claveFirma.get(), confPuerto.get(), version.get());
}

std::int32_t _fnDllIniZelkaLatente(const char* cComercio, const char* cTerminal, const char* cClaveFirma,
                                   const char* cConfPuerto, const char* cVersion) {
  return gatedCall(proc_fnDllIniZelkaLatente, cComercio, cTerminal, cClaveFirma, cConfPuerto, cVersion);
}

std::int32_t _fnDllParaZelkaLatente() { return call(stopLibraryThread(), proc_fnDllParaZelkaLatente); }

std::int32_t _fnDllCancelaOperPinPad() { return call(cancelLibraryThread(), proc_fnDllCancelaOperPinPad); }

void fnDllOperPinPad(std::string_view cImporte, std::string_view cFactura, std::string_view cTipoOper,
                     std::uint16_t* cXMLResp, std::int32_t iTamMaxResp) {
  const LibraryText importe(cImporte), factura(cFactura), tipoOper(cTipoOper);
  gatedCall(proc_fnDllOperPinPad, importe.get(), factura.get(), tipoOper.get(), cXMLResp, iTamMaxResp);
}

void fnDllOperComContable(std::string_view cNumPedido, std::string_view cRTSOriginal, std::string_view cImporte,
                          std::string_view cFactura, std::string_view cTipoOper, std::uint16_t* cXMLResp,
                          std::int32_t iTamMaxResp) {
  const LibraryText numPedido(cNumPedido), rtsOriginal(cRTSOriginal), importe(cImporte), factura(cFactura),
      tipoOper(cTipoOper);
  gatedCall(proc_fnDllOperComContable, numPedido.get(), rtsOriginal.get(), importe.get(), factura.get(), tipoOper.get(),
            cXMLResp, iTamMaxResp);
}

void fnDllOperComContableTerminal(std::string_view cTerminal, std::string_view cNumPedido, std::string_view cImporte,
                                  std::string_view cFactura, std::string_view cTipoOper, std::uint16_t* cXMLResp,
                                  std::int32_t iTamMaxResp) {
  const LibraryText terminalNumber(cTerminal), numPedido(cNumPedido), rtsvacio(""), importe(cImporte), factura(cFactura),
      tipoOper(cTipoOper);
  gatedCall(proc_fnDllOperComContableTerminal, terminalNumber.get(), numPedido.get(), rtsvacio.get(), importe.get(),
            factura.get(), tipoOper.get(), cXMLResp, iTamMaxResp);
}

// The export takes amount, invoice and order number first, then an empty RTS.
void fnDllComContableTrj(std::string_view cNumPedido, std::string_view cImporte, std::string_view cFactura,
                         std::uint16_t* cXMLResp, std::int32_t iTamMaxResp) {
  const LibraryText numPedido(cNumPedido), importe(cImporte), factura(cFactura), rtsvacio("");
  gatedCall(proc_fnDllComContableTrj, importe.get(), factura.get(), numPedido.get(), rtsvacio.get(), cXMLResp,
            iTamMaxResp);
}

}  // namespace terminal
