#include "exchange/response.hpp"

#include <string>

#include "exchange/header_names.hpp"

namespace exchange {

namespace {

void answer(ResponseWriter& w, std::string_view contentType, std::string_view body, int code) {
  w.setHeader("Access-Control-Allow-Origin", "*");
  // A page's script may read whether an answer was replayed and whether the simulator gave it.
  static const std::string exposed = std::string(kReplayedHeader) + ", " + std::string(kSimulatorHeader);
  w.setHeader("Access-Control-Expose-Headers", exposed);
  w.setHeader("Content-Type", contentType);
  w.writeHeader(code);
  w.write(body);
}

}  // namespace

void ResponseWithJSON(ResponseWriter& w, std::string_view json, int code) {
  answer(w, "text/plain; charset=iso-8859-15", json, code);
}

void answerJsonText(ResponseWriter& w, std::string_view json, int code) {
  answer(w, "application/json; charset=utf-8", json, code);
}

}  // namespace exchange
