#include "exchange/response.hpp"

namespace exchange {

void ResponseWithJSON(ResponseWriter& w, std::string_view json, int code) {
  w.setHeader("Access-Control-Allow-Origin", "*");
  w.setHeader("Content-Type", "text/plain; charset=iso-8859-15");
  w.writeHeader(code);
  w.write(json);
}

}  // namespace exchange
