#include "status/render.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <initializer_list>

#include "text/utf.hpp"

namespace status {
namespace {

namespace json = boost::json;

std::string shown(std::string_view text) { return escapedHtml(text::wellFormedUtf8(text)); }

// A text of several lines, each shown on its own.
std::string linesShown(std::string_view text) {
  std::string html;
  for (char c : shown(text)) html += c == '\n' ? std::string("<br>") : std::string(1, c);
  return html;
}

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

// An operation whose outcome the program does not know: the terminal tells whether the customer paid.
bool needsTerminalCheck(const OperationFacts& operation) {
  return operation.estado == "interrumpida" || operation.estado == "desconocido";
}

constexpr std::string_view kCheckTerminal = "compruebe el terminal";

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

json::value unreadJson(const std::optional<UnreadFileFacts>& unread) {
  if (!unread) return nullptr;
  json::object object;
  object["archivo"] = jsonText(unread->file);
  object["error"] = jsonText(unread->error);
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
  object["no_se_puede_leer"] = unreadJson(journal.unread);
  return object;
}

json::object logJson(const LogFacts& log) {
  json::object object;
  object["ruta"] = jsonText(log.path);
  object["no_se_puede_escribir"] = log.failing.has_value();
  object["error"] = log.failing ? jsonText(log.failing->error) : json::value(nullptr);
  object["desde"] = log.failing ? jsonText(log.failing->since) : json::value(nullptr);
  object["registros_perdidos"] = log.failing ? log.failing->dropped : 0;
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
  object["aviso"] = needsTerminalCheck(operation) ? json::value(kCheckTerminal) : json::value(nullptr);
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
  object["reinicios"] = processes.restarts;
  if (processes.lastCrash)
    object["ultimo_fallo"] = json::object{{"cuando", jsonText(processes.lastCrash->when)},
                                          {"texto", jsonText(processes.lastCrash->head)}};
  else
    object["ultimo_fallo"] = nullptr;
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
    ".ok{color:#1a6b1a}.none{color:#666;font-style:italic}tr.check td{background:#fdecea}";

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
  void row(std::initializer_list<std::string> escapedCells) { row("", escapedCells); }
  // A row whose style is one of the classes of kStyle, or empty.
  void row(std::string_view style, std::initializer_list<std::string> escapedCells) {
    add({"<tr", style.empty() ? "" : " class=\"", style, style.empty() ? "" : "\"", ">"});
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
  page.fact("Reinicios desde el arranque", std::to_string(facts.processes.restarts));
  if (const std::optional<CrashFacts>& crash = facts.processes.lastCrash)
    page.fact("Último fallo", shown(crash->when) + "<br>" + linesShown(crash->head));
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

void unreadNote(Page& page, const std::optional<UnreadFileFacts>& unread) {
  if (!unread) return;
  page.note("bad", shown(unread->file) + " no se puede leer: " + shown(unread->error) +
                       ". Las operaciones que tiene no se ven en esta página ni en la consulta (/ZELKA/Operacion) "
                       "hasta que se pueda leer (se vuelve a intentar en cada consulta): compruebe el terminal.");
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
  unreadNote(page, journal.unread);
  unreadNote(page, journal.unread);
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

// An outcome the program does not know stands out, with what to do about it.
std::string estadoCell(const OperationFacts& operation) {
  if (!needsTerminalCheck(operation)) return shown(operation.estado);
  return "<span class=\"bad\">" + shown(operation.estado) + "</span>: " + std::string(kCheckTerminal);
}

void uncheckedNote(Page& page, const std::vector<OperationFacts>& recent) {
  std::size_t unknown = 0;
  for (const OperationFacts& operation : recent) unknown += needsTerminalCheck(operation) ? 1 : 0;
  if (unknown == 0) return;
  page.note("bad", (unknown == 1 ? std::string("1 operación") : std::to_string(unknown) + " operaciones") +
                       " sin resultado conocido: compruebe en el terminal si se cobró o se devolvió antes de "
                       "repetirla.");
}

void recentSection(Page& page, const std::vector<OperationFacts>& recent, const std::optional<UnreadFileFacts>& unread) {
  page.heading("Últimas operaciones");
  if (unread)
    page.note("bad", recent.empty() ? "No se sabe: el diario no se puede leer (véase Diario de operaciones)."
                                    : "Solo las iniciadas desde el arranque: las del diario que no se puede leer no "
                                      "se ven (véase Diario de operaciones).");
  if (recent.empty()) {
    if (!unread) page.note("none", "El diario no tiene ninguna.");
    return;
  }
  uncheckedNote(page, recent);
  page.beginTable({"Id", "Operación", "Estado", "Importe", "Número", "Inicio", "Fin", "Respuesta"});
  for (const OperationFacts& operation : recent)
    page.row(needsTerminalCheck(operation) ? "check" : "",
             {std::to_string(operation.id), shown(operation.operacion), estadoCell(operation),
              shown(operation.importe), shown(operation.numero), shown(operation.inicio), shown(operation.fin),
              deliveredText(operation.entregada)});
  page.endTable();
}

void logSection(Page& page, const LogFacts& log) {
  page.heading("Registro (log.txt)");
  page.beginTable({});
  page.fact("Ruta", shown(log.path));
  page.endTable();
  if (!log.failing) {
    page.note("ok", "Los registros se escriben.");
    return;
  }
  page.note("bad", "No se puede escribir en el registro desde " + shown(log.failing->since) +
                       " (registros perdidos: " + std::to_string(log.failing->dropped) +
                       "; se vuelve a intentar con cada uno): " + shown(log.failing->error));
}

// What the technician changes so that a refused page is let in.
void howToAllowNotes(Page& page, const std::vector<RefusalFacts>& refusals) {
  bool origin = false;
  bool host = false;
  for (const RefusalFacts& refusal : refusals) (refusal.kind == RefusalKind::origin ? origin : host) = true;
  if (origin)
    page.note("", "Para permitir una página rechazada por su origen, añada el origen tal como aparece aquí a la "
                  "opción <b>-origins</b> del programa (orígenes separados por comas, en el valor Run y en el "
                  "acceso del menú Inicio), o vuelva a ejecutar el instalador con <b>/ORIGINS=</b> y la lista "
                  "completa; después reinicie el programa.");
  if (host)
    page.note("", "Una página rechazada por su host llama al programa por un nombre que no es localhost ni una "
                  "dirección de bucle local (127.0.0.1, [::1]): que llame a http://127.0.0.1 o a http://localhost "
                  "con el puerto del programa.");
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
  howToAllowNotes(page, refusals);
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
  logSection(page, facts.log);
  runningSection(page, facts.running);
  recentSection(page, facts.recent, facts.journal.unread);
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
  object["registro"] = logJson(facts.log);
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
