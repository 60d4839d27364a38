#include "simulator/behaviour.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "text/hex.hpp"
#include "text/utf.hpp"

namespace simulator {
namespace {

template <class Number>
std::optional<Number> parseNumber(std::string_view text, int base = 10) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint16_t>> parseUnits(std::string_view text) {
  std::vector<std::uint16_t> units;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" ,");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(" ,"), text.size());
    auto unit = parseNumber<std::uint16_t>(text.substr(0, end), 16);
    if (!unit) return std::nullopt;
    units.push_back(*unit);
    text.remove_prefix(end);
  }
  if (units.empty()) return std::nullopt;
  return units;
}

std::string xmlResult(Outcome outcome, std::string_view operation, std::uint64_t reference) {
  struct Shape {
    std::string_view state;
    std::string_view code;
  };
  const Shape shape = outcome == Outcome::approved ? Shape{"AUTORIZADA", "000"}
                      : outcome == Outcome::denied ? Shape{"DENEGADA", "190"}
                                                   : Shape{"CANCELADA", "999"};
  std::string rts = std::to_string(reference);
  rts.insert(0, 12 - std::min<std::size_t>(rts.size(), 12), '0');
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<RespuestaTerminal>";
  xml += "<Terminal>SIMULADOR</Terminal>";
  xml += "<Operacion>" + std::string(operation) + "</Operacion>";
  xml += "<Estado>" + std::string(shape.state) + "</Estado>";
  xml += "<CodigoRespuesta>" + std::string(shape.code) + "</CodigoRespuesta>";
  xml += "<Mensaje>" + std::string(outcomeTitle(outcome)) + "</Mensaje>";
  if (outcome == Outcome::approved) xml += "<Autorizacion>" + rts.substr(6) + "</Autorizacion>";
  xml += "<RTS>" + rts + "</RTS></RespuestaTerminal>";
  return xml;
}

}  // namespace

Behaviour readBehaviour(const SettingLookup& lookup) {
  Behaviour behaviour;
  if (auto outcome = lookup("ZELKA_SIM_OUTCOME")) {
    for (Outcome candidate : {Outcome::approved, Outcome::denied, Outcome::cancelled}) {
      if (*outcome == outcomeName(candidate)) {
        behaviour.outcome = candidate;
        behaviour.given.outcome = true;
      }
    }
  }
  if (auto delay = lookup("ZELKA_SIM_DELAY_MS")) {
    if (auto milliseconds = parseNumber<std::uint32_t>(*delay)) {
      behaviour.delay = std::chrono::milliseconds(*milliseconds);
      behaviour.given.delay = true;
    }
  }
  if (auto delay = lookup("ZELKA_SIM_CANCEL_DELAY_MS"))
    if (auto milliseconds = parseNumber<std::uint32_t>(*delay))
      behaviour.cancelDelay = std::chrono::milliseconds(*milliseconds);
  if (auto window = lookup("ZELKA_SIM_WINDOW")) behaviour.showWindow = *window != "0";
  if (auto units = lookup("ZELKA_SIM_RESULT_UNITS")) {
    behaviour.resultUnits = parseNumber<std::size_t>(*units);
    behaviour.given.resultUnits = behaviour.resultUnits.has_value();
  }
  if (auto raw = lookup("ZELKA_SIM_RAW_UNITS")) behaviour.rawUnits = parseUnits(*raw);
  if (auto value = lookup("ZELKA_SIM_RETURN"))
    if (auto number = parseNumber<std::int32_t>(*value)) behaviour.returnValue = *number;
  if (auto crash = lookup("ZELKA_SIM_CRASH")) {
    behaviour.crashExport = *crash;
    behaviour.given.crash = true;
  }
  if (auto journal = lookup("ZELKA_SIM_JOURNAL")) behaviour.journalPath = *journal;
  if (auto companion = lookup("ZELKA_SIM_COMPANION")) behaviour.companionCommand = *companion;
  return behaviour;
}

TestAmount testAmountOf(std::string_view amount) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (amount.size() < 2 || !isDigit(amount[amount.size() - 2]) || !isDigit(amount.back())) return TestAmount::none;
  switch (parseNumber<int>(amount.substr(amount.size() - 2)).value_or(0)) {
    case 51: return TestAmount::denied;
    case 52: return TestAmount::cancelled;
    case 53: return TestAmount::slowApproval;
    case 54: return TestAmount::noClosingZero;
    case 55: return TestAmount::accessViolation;
    default: return TestAmount::none;
  }
}

Behaviour withTestAmount(Behaviour behaviour, std::string_view amount, std::string_view exportName,
                         std::size_t capacity) {
  switch (testAmountOf(amount)) {
    case TestAmount::none: break;
    case TestAmount::denied:
      if (!behaviour.given.outcome) behaviour.outcome = Outcome::denied;
      break;
    case TestAmount::cancelled:
      if (!behaviour.given.outcome) behaviour.outcome = Outcome::cancelled;
      break;
    case TestAmount::slowApproval:
      if (!behaviour.given.delay) behaviour.delay = kSlowApproval;
      break;
    case TestAmount::noClosingZero:
      if (!behaviour.given.resultUnits) behaviour.resultUnits = capacity;
      break;
    case TestAmount::accessViolation:
      if (!behaviour.given.crash) behaviour.crashExport = exportName;
      break;
  }
  return behaviour;
}

std::map<std::string, std::string, std::less<>> parseSettings(std::string_view text) {
  std::map<std::string, std::string, std::less<>> settings;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    settings[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return settings;
}

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::approved: return "approved";
    case Outcome::denied: return "denied";
    case Outcome::cancelled: return "cancelled";
  }
  return "";
}

std::string_view outcomeTitle(Outcome outcome) {
  switch (outcome) {
    case Outcome::approved: return "Operaci\xC3\xB3n Autorizada";
    case Outcome::denied: return "Operaci\xC3\xB3n Denegada";
    case Outcome::cancelled: return "Error Transacci\xC3\xB3n cancelada";
  }
  return "";
}

std::u16string resultText(const Behaviour& behaviour, Outcome outcome, std::string_view operation,
                          std::uint64_t reference) {
  if (!behaviour.rawUnits) {
    std::u16string xml = text::utf16FromUtf8<std::u16string>(xmlResult(outcome, operation, reference));
    if (behaviour.resultUnits) xml.resize(*behaviour.resultUnits, u' ');
    return xml;
  }
  const std::vector<std::uint16_t>& raw = *behaviour.rawUnits;
  const std::size_t length = behaviour.resultUnits.value_or(raw.size());
  std::u16string text(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(raw[i % raw.size()]);
  return text;
}

void writeResult(std::u16string_view text, bool exactLength, std::uint16_t* buffer, std::int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return;
  const auto room = static_cast<std::size_t>(capacity);
  const std::size_t length = std::min(text.size(), exactLength ? room : room - 1);
  std::copy_n(text.begin(), length, buffer);
  if (length < room) buffer[length] = 0;
}

std::string journalCall(std::string_view exportName, std::initializer_list<Argument> arguments, const Caller& caller) {
  std::string line = "{\"event\": \"call\", \"export\": \"" + std::string(exportName) + "\", \"arguments\": [";
  bool first = true;
  for (const Argument& argument : arguments) {
    if (!first) line += ", ";
    first = false;
    if (const auto* textArgument = std::get_if<TextArgument>(&argument)) {
      if (textArgument->bytes == nullptr) {
        line += "null";
      } else {
        line += '"';
        text::appendHex(line, textArgument->bytes);
        line += '"';
      }
    } else if (const auto* buffer = std::get_if<BufferArgument>(&argument)) {
      if (buffer->units == nullptr) {
        line += "null";
      } else {
        const bool zeroed = std::all_of(buffer->units, buffer->units + std::max(buffer->capacity, 0),
                                        [](std::uint16_t unit) { return unit == 0; });
        line += zeroed ? "{\"zeroed\": true}" : "{\"zeroed\": false}";
      }
    } else {
      line += std::to_string(std::get<std::int32_t>(argument));
    }
  }
  line += "], \"thread\": " + std::to_string(caller.threadId) + ", \"start_window\": ";
  line += !caller.startWindowAlive ? "null" : *caller.startWindowAlive ? "true" : "false";
  return line + "}\n";
}

std::string journalReturn(std::string_view exportName, std::string_view outcome) {
  return "{\"event\": \"return\", \"export\": \"" + std::string(exportName) + "\", \"outcome\": \"" +
         std::string(outcome) + "\"}\n";
}

std::string journalWindow(std::string_view exportName, long long shownAtUnixMilliseconds) {
  return "{\"event\": \"window\", \"export\": \"" + std::string(exportName) + "\", \"shown\": " +
         std::to_string(shownAtUnixMilliseconds) + "}\n";
}

std::string journalReturn(std::string_view exportName, std::int32_t value) {
  return "{\"event\": \"return\", \"export\": \"" + std::string(exportName) + "\", \"value\": " +
         std::to_string(value) + "}\n";
}

bool PinPad::waitAtPinPad(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return false;  // no customer to wait for: skip the costly timed wait
  std::unique_lock hold(lock_);
  const std::uint64_t cancelsBefore = cancels_;
  return changed_.wait_for(hold, delay, [&] { return cancels_ != cancelsBefore; });
}

void PinPad::cancel() {
  {
    std::lock_guard hold(lock_);
    ++cancels_;
  }
  changed_.notify_all();
}

}  // namespace simulator
