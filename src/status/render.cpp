#include "status/render.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <initializer_list>

#include "text/utf.hpp"

namespace status {
namespace {

namespace json = boost::json;

std::string shown(std::string_view text) { return escapedHtml(text::wellFormedUtf8(text)); }

json::value jsonText(std::string_view text) { return json::value(text::wellFormedUtf8(text)); }

json::value jsonTextOrNull(std::string_view text) { return text.empty() ? json::value(nullptr) : jsonText(text); }

json::array jsonTexts(const std::vector<std::string>& texts) {
  json::array array;
  for (const std::string& text : texts) array.push_back(jsonText(text));
  return array;
}

std::string_view policyCode(OriginFacts::Policy policy) {
  switch (policy) {
    case OriginFacts::Policy::anyOrigin:
      return "todos";
    case OriginFacts::Policy::listed:
      return "lista";
    case OriginFacts::Policy::programsOnly:
      return "solo_programas";
  }
  return "";
}

std::string_view foundInCode(LibraryFacts::FoundIn foundIn) {
  switch (foundIn) {
    case LibraryFacts::FoundIn::programFolder:
      return "carpeta_programa";
    case LibraryFacts::FoundIn::systemFolder:
      return "carpeta_sistema";
    case LibraryFacts::FoundIn::windowsFolder:
      return "carpeta_windows";
    case LibraryFacts::FoundIn::pathVariable:
      return "PATH";
    case LibraryFacts::FoundIn::unknown:
      return "desconocido";
  }
  return "";
}

std::string_view foundInText(LibraryFacts::FoundIn foundIn) {
  switch (foundIn) {
    case LibraryFacts::FoundIn::programFolder:
      return "la carpeta del programa";
    case LibraryFacts::FoundIn::systemFolder:
      return "la carpeta del sistema";
    case LibraryFacts::FoundIn::windowsFolder:
      return "la carpeta de Windows (no es donde se instala)";
    case LibraryFacts::FoundIn::pathVariable:
      return "PATH (no es donde se instala)";
    case LibraryFacts::FoundIn::unknown:
      return "lugar desconocido";
  }
  return "";
}

std::string_view failureCode(LibraryFailureFacts::Kind kind) {
  switch (kind) {
    case LibraryFailureFacts::Kind::notFound:
      return "no_encontrada";
    case LibraryFailureFacts::Kind::notLoadable:
      return "no_se_carga";
    case LibraryFailureFacts::Kind::exportMissing:
      return "falta_funcion";
  }
  return "";
}

std::string_view refusalCode(RefusalKind kind) { return kind == RefusalKind::origin ? "origen" : "host"; }

std::string route(const OperationFacts& operation) { return "/ZELKA/" + operation.operacion; }

std::string_view yesNo(bool value) { return value ? "sí" : "no"; }

std::string deliveredText(const std::optional<bool>& entregada) {
  if (!entregada) return "—";
  return *entregada ? "entregada" : "no entregada";
}

// ---- JSON ----

json::object libraryJson(const LibraryFacts& library) {
  json::object object;
  object["ruta"] = jsonTextOrNull(library.path);
  object["version"] = jsonText(library.version);
  object["simulador"] = library.simulator;
  object["encontrada_en"] = foundInCode(library.foundIn);
  return object;
}

json::object libraryFailureJson(const LibraryFailureFacts& failure) {
  json::object object;
  object["tipo"] = failureCode(failure.kind);
  object["cuando"] = jsonText(failure.when);
  object["texto"] = jsonText(failure.text);
  object["archivo"] = jsonTextOrNull(failure.path);
  object["carpetas_buscadas"] = jsonTexts(failure.searched);
  object["funcion"] = jsonTextOrNull(failure.exportName);
  object["error"] = jsonText(failure.error);
  return object;
}

json::object journalJson(const JournalFacts& journal) {
  json::array files;
  for (const JournalFileFacts& file : journal.files) {
    json::object object;
    object["ruta"] = jsonText(file.path);
    object["existe"] = file.exists;
    object["bytes"] = file.size;
    object["legible"] = file.readable;
    object["escribible"] = file.writable;
    files.push_back(std::move(object));
  }
  json::object object;
  object["archivos"] = std::move(files);
  object["no_se_puede_escribir"] = journal.failingNow;
  if (journal.lastWriteFailure) {
    json::object failure;
    failure["error"] = jsonText(journal.lastWriteFailure->error);
    failure["cuando"] = jsonText(journal.lastWriteFailure->when);
    object["ultimo_error"] = std::move(failure);
  } else {
    object["ultimo_error"] = nullptr;
  }
  json::array unwritten;
  for (const UnwrittenEndFacts& end : journal.unwrittenEnds) {
    json::object kept;
    kept["id"] = end.id;
    kept["operacion"] = jsonText(end.operacion);
    unwritten.push_back(std::move(kept));
  }
  object["fines_sin_escribir"] = std::move(unwritten);
  return object;
}

json::object operationJson(const OperationFacts& operation) {
  json::object object;
  object["id"] = operation.id;
  object["ruta"] = jsonText(route(operation));
  object["operacion"] = jsonText(operation.operacion);
  object["estado"] = jsonText(operation.estado);
  object["importe"] = jsonTextOrNull(operation.importe);
  object["numero"] = jsonTextOrNull(operation.numero);
  object["inicio"] = jsonTextOrNull(operation.inicio);
  object["fin"] = jsonTextOrNull(operation.fin);
  if (operation.entregada)
    object["entregada"] = *operation.entregada;
  else
    object["entregada"] = nullptr;
  return object;
}

json::object refusalJson(const RefusalFacts& refusal) {
  json::object object;
  object["tipo"] = refusalCode(refusal.kind);
  object["valor"] = jsonText(refusal.value);
  object["veces"] = refusal.times;
  object["ultima"] = jsonText(refusal.last);
  return object;
}

json::object processesJson(const ProcessFacts& processes) {
  json::object object;
  object["este"] = processes.serving;
  if (processes.parent)
    object["supervisor"] = *processes.parent;
  else
    object["supervisor"] = nullptr;
  object["inicio"] = jsonText(processes.startedAt);
  object["segundos_en_marcha"] = processes.uptimeSeconds;
  return object;
}

json::object policyJson(const BrowserPolicyFacts& policy) {
  json::object object;
  object["navegador"] = jsonText(policy.browser);
  object["politica"] = jsonText(policy.policy);
  object["clave"] = jsonText(policy.key);
  object["existe"] = policy.present;
  object["entradas"] = jsonTexts(policy.entries);
  object["origenes_listados"] = jsonTexts(policy.listed);
  object["origenes_ausentes"] = jsonTexts(policy.missing);
  return object;
}

// ---- HTML ----

constexpr std::string_view kStyle =
    "body{font-family:Segoe UI,Arial,sans-serif;margin:1.5em;color:#222;background:#fff}"
    "h1{font-size:1.4em;margin:0 0 .6em}h2{font-size:1.1em;margin:1.4em 0 .4em;border-bottom:1px solid #ccc}"
    "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:.2em .6em;text-align:left;"
    "vertical-align:top}th{background:#eef2f7}td.n{text-align:right}.bad{color:#a40000;font-weight:bold}"
    ".ok{color:#1a6b1a}.none{color:#666;font-style:italic}";

// The page's parts. Labels and headings are our own texts; values come already escaped.
class Page {
 public:
  void heading(std::string_view text) { add({"<h2>", text, "</h2>\n"}); }
  // A paragraph; style is one of the classes of kStyle, or empty.
  void note(std::string_view style, std::string_view escaped) {
    add({"<p", style.empty() ? "" : " class=\"", style, style.empty() ? "" : "\"", ">", escaped, "</p>\n"});
  }
  void beginTable(std::initializer_list<std::string_view> headings) {
    html_ += "<table>";
    if (headings.size() == 0) return;
    html_ += "<tr>";
    for (std::string_view heading : headings) add({"<th>", heading, "</th>"});
    html_ += "</tr>\n";
  }
  void endTable() { html_ += "</table>\n"; }
  // A row of a two-column table: a label and its value.
  void fact(std::string_view label, std::string_view escapedValue) {
    add({"<tr><th>", label, "</th><td>", escapedValue, "</td></tr>\n"});
  }
  void row(std::initializer_list<std::string> escapedCells) {
    html_ += "<tr>";
    for (const std::string& cell : escapedCells) add({"<td>", cell, "</td>"});
    html_ += "</tr>\n";
  }
  void add(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) html_ += part;
  }
  std::string& html() { return html_; }

 private:
  std::string html_;
};

std::string originsText(const OriginFacts& origins) {
  switch (origins.policy) {
    case OriginFacts::Policy::anyOrigin:
      return "* (cualquier página web)";
    case OriginFacts::Policy::programsOnly:
      return "ninguna página web, solo programas (-origins=)";
    case OriginFacts::Policy::listed:
      break;
  }
  std::string text;
  for (const std::string& origin : origins.allowed) text += (text.empty() ? "" : "<br>") + shown(origin);
  return text;
}

void serviceSection(Page& page, const StatusFacts& facts) {
  page.heading("Servicio");
  page.beginTable({});
  page.fact("Versión", shown(facts.version));
  page.fact("Escucha en", shown(facts.listensOn));
  page.fact("Páginas web permitidas", originsText(facts.origins));
  page.fact("Este proceso (PID)", std::to_string(facts.processes.serving));
  page.fact("Proceso supervisor (PID)",
            facts.processes.parent ? std::to_string(*facts.processes.parent) : "desconocido");
  page.fact("En marcha desde", shown(facts.processes.startedAt));
  page.fact("Tiempo en marcha", uptimeText(facts.processes.uptimeSeconds));
  page.endTable();
}

std::string joinedShown(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "<br>") + shown(text);
  return joined.empty() ? "—" : joined;
}

void libraryFailureNotes(Page& page, const LibraryFailureFacts& failure) {
  page.note("bad", "Último fallo (" + shown(failure.when) + "): " + shown(failure.text));
  page.beginTable({});
  if (!failure.path.empty()) page.fact("Archivo", shown(failure.path));
  if (!failure.searched.empty()) page.fact("Carpetas buscadas, en orden", joinedShown(failure.searched));
  page.fact("Error del sistema", shown(failure.error));
  page.endTable();
}

void librarySection(Page& page, const StatusFacts& facts) {
  page.heading("Biblioteca de pago (dllZelkaLatente.dll)");
  if (!facts.library && !facts.libraryFailure) {
    page.note("none", "Aún no cargada: se carga en la primera operación.");
    return;
  }
  if (const std::optional<LibraryFacts>& library = facts.library) {
    page.beginTable({});
    page.fact("Ruta", library->path.empty() ? "desconocida" : shown(library->path));
    page.fact("Versión", shown(library->version));
    page.fact("Tipo", library->simulator ? "<span class=\"bad\">SIMULADOR (no es la del fabricante)</span>"
                                         : "biblioteca del fabricante");
    page.fact("Encontrada en", std::string(foundInText(library->foundIn)));
    page.endTable();
  }
  if (facts.libraryFailure) libraryFailureNotes(page, *facts.libraryFailure);
}

void journalSection(Page& page, const JournalFacts& journal) {
  page.heading("Diario de operaciones");
  page.beginTable({"Archivo", "Bytes", "Se puede leer", "Se puede escribir"});
  for (const JournalFileFacts& file : journal.files) {
    if (!file.exists) {
      page.row({shown(file.path), "—", "no existe aún", "—"});
      continue;
    }
    page.row({shown(file.path), std::to_string(file.size), std::string(yesNo(file.readable)),
              std::string(yesNo(file.writable))});
  }
  page.endTable();
  if (journal.failingNow)
    page.note("bad", "Ahora no se pueden escribir líneas en el diario.");
  else
    page.note("ok", "Las líneas se escriben.");
  if (journal.lastWriteFailure)
    page.note("", "Último error de escritura: " + shown(journal.lastWriteFailure->error) + " (" +
                      shown(journal.lastWriteFailure->when) + ")");
  else
    page.note("none", "Ningún error de escritura desde el arranque.");
  for (const UnwrittenEndFacts& end : journal.unwrittenEnds)
    page.note("bad", "El final de la operación " + std::to_string(end.id) + " (" + shown(end.operacion) +
                         ") solo está en memoria: se respondió, y se escribirá en cuanto el diario se pueda escribir; "
                         "si el programa se cierra antes, la consulta la dirá interrumpida.");
}

void runningSection(Page& page, const std::optional<OperationFacts>& running) {
  page.heading("Operación en curso");
  if (!running) {
    page.note("none", "Ninguna.");
    return;
  }
  page.beginTable({});
  page.fact("Ruta", shown(route(*running)));
  page.fact("Desde", shown(running->inicio));
  page.fact("Número", running->numero.empty() ? "—" : shown(running->numero));
  page.endTable();
}

void recentSection(Page& page, const std::vector<OperationFacts>& recent) {
  page.heading("Últimas operaciones");
  if (recent.empty()) {
    page.note("none", "El diario no tiene ninguna.");
    return;
  }
  page.beginTable({"Id", "Operación", "Estado", "Importe", "Número", "Inicio", "Fin", "Respuesta"});
  for (const OperationFacts& operation : recent)
    page.row({std::to_string(operation.id), shown(operation.operacion), shown(operation.estado),
              shown(operation.importe), shown(operation.numero), shown(operation.inicio), shown(operation.fin),
              deliveredText(operation.entregada)});
  page.endTable();
}

void refusalsSection(Page& page, const std::vector<RefusalFacts>& refusals) {
  page.heading("Peticiones rechazadas por su origen o su host");
  if (refusals.empty()) {
    page.note("none", "Ninguna desde el arranque.");
    return;
  }
  page.beginTable({"Rechazado por", "Valor", "Veces", "La última"});
  for (const RefusalFacts& refusal : refusals)
    page.row({std::string(refusalCode(refusal.kind)), shown(refusal.value), std::to_string(refusal.times),
              shown(refusal.last)});
  page.endTable();
}

void policiesSection(Page& page, const std::vector<BrowserPolicyFacts>& policies) {
  page.heading("Políticas de los navegadores (acceso a direcciones locales)");
  page.beginTable({"Navegador", "Política", "Entradas", "Páginas permitidas listadas", "Páginas permitidas que faltan"});
  for (const BrowserPolicyFacts& policy : policies)
    page.row({shown(policy.browser), shown(policy.policy),
              policy.present ? joinedShown(policy.entries) : "no establecida", joinedShown(policy.listed),
              policy.missing.empty() ? "—" : "<span class=\"bad\">" + joinedShown(policy.missing) + "</span>"});
  page.endTable();
}

}  // namespace

std::string escapedHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string uptimeText(std::int64_t seconds) {
  char clock[32];
  const std::int64_t days = seconds / 86400;
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(seconds % 86400 / 3600),
                static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
  return days > 0 ? std::to_string(days) + " d " + clock : std::string(clock);
}

std::string statusHtml(const StatusFacts& facts) {
  Page page;
  std::string& html = page.html();
  html += "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>ZELKA proxy: estado</title><style>";
  html += kStyle;
  html += "</style></head><body>\n<h1>ZELKA proxy ";
  html += shown(facts.version);
  html += ": estado</h1>\n";
  serviceSection(page, facts);
  librarySection(page, facts);
  journalSection(page, facts.journal);
  runningSection(page, facts.running);
  recentSection(page, facts.recent);
  refusalsSection(page, facts.refusals);
  policiesSection(page, facts.policies);
  html += "</body></html>\n";
  return std::move(html);
}

std::string statusJson(const StatusFacts& facts) {
  json::object object;
  object["version"] = jsonText(facts.version);
  object["escucha"] = jsonText(facts.listensOn);
  json::object origins;
  origins["politica"] = policyCode(facts.origins.policy);
  origins["permitidos"] = jsonTexts(facts.origins.allowed);
  object["origenes"] = std::move(origins);
  if (facts.library)
    object["biblioteca"] = libraryJson(*facts.library);
  else
    object["biblioteca"] = nullptr;
  if (facts.libraryFailure)
    object["biblioteca_fallo"] = libraryFailureJson(*facts.libraryFailure);
  else
    object["biblioteca_fallo"] = nullptr;
  object["diario"] = journalJson(facts.journal);
  if (facts.running)
    object["en_curso"] = operationJson(*facts.running);
  else
    object["en_curso"] = nullptr;
  json::array recent;
  for (const OperationFacts& operation : facts.recent) recent.push_back(operationJson(operation));
  object["operaciones"] = std::move(recent);
  json::array refusals;
  for (const RefusalFacts& refusal : facts.refusals) refusals.push_back(refusalJson(refusal));
  object["rechazos"] = std::move(refusals);
  object["procesos"] = processesJson(facts.processes);
  json::array policies;
  for (const BrowserPolicyFacts& policy : facts.policies) policies.push_back(policyJson(policy));
  object["politicas"] = std::move(policies);
  return json::serialize(object);
}

}  // namespace status
