#include "shell/tooltip.hpp"

#include "api/service.hpp"

namespace shell {

std::string tooltipText(std::string_view ip, std::string_view port) {
  std::string text = "ZELKA proxy version ";
  text += api::kVersion;
  text += " listening on ";
  text += ip;
  text += ':';
  text += port;
  return text;
}

}  // namespace shell
