#pragma once
// One operation per export of the payment library dllZelkaLatente.dll. Each call runs on a library
// thread (library_thread.hpp) and blocks its caller until the export returns; no lock is held
// meanwhile, and stop and cancel have threads of their own, so they reach the library while a
// payment runs. A library or export that cannot be found, or a library thread that cannot be
// started, throws terminal::LibraryError. Arguments are never logged or kept.
#include <cstdint>
#include <string_view>

namespace terminal {

// Texts are the bytes of request values, passed as the library's NUL-terminated byte strings.
std::int32_t fnDllIniZelkaLatente(std::string_view cComercio, std::string_view cTerminal, std::string_view cClaveFirma,
                                  std::string_view cConfPuerto, std::string_view cVersion);
// The start call with texts already in the library's form.
std::int32_t _fnDllIniZelkaLatente(const char* cComercio, const char* cTerminal, const char* cClaveFirma,
                                   const char* cConfPuerto, const char* cVersion);
std::int32_t _fnDllParaZelkaLatente();
std::int32_t _fnDllCancelaOperPinPad();

// The four operations below leave their result in cXMLResp, a buffer of iTamMaxResp 16-bit units
// that the caller owns and reads afterwards.
void fnDllOperPinPad(std::string_view cImporte, std::string_view cFactura, std::string_view cTipoOper,
                     std::uint16_t* cXMLResp, std::int32_t iTamMaxResp);
void fnDllOperComContable(std::string_view cNumPedido, std::string_view cRTSOriginal, std::string_view cImporte,
                          std::string_view cFactura, std::string_view cTipoOper, std::uint16_t* cXMLResp,
                          std::int32_t iTamMaxResp);
void fnDllOperComContableTerminal(std::string_view cTerminal, std::string_view cNumPedido, std::string_view cImporte,
                                  std::string_view cFactura, std::string_view cTipoOper, std::uint16_t* cXMLResp,
                                  std::int32_t iTamMaxResp);
void fnDllComContableTrj(std::string_view cNumPedido, std::string_view cImporte, std::string_view cFactura,
                         std::uint16_t* cXMLResp, std::int32_t iTamMaxResp);

}  // namespace terminal
