// The status page as HTML and JSON: every value escaped where it goes, the facts where a technician
// and a tool look for them, and nothing the page must never show.
#include "status/render.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;

const std::string kXss = "<img src=x onerror=alert(1)>";

// A page with every section filled, and values that try to break out of it.
status::StatusFacts filledFacts() {
  status::StatusFacts facts;
  facts.version = "1.2.0";
  facts.listensOn = "127.0.0.1:2704";
  facts.origins = {status::OriginFacts::Policy::listed, {"https://pos.example", "http://localhost:8080"}};
  facts.library = status::LibraryFacts{"C:\\zelka\\dllZelkaLatente.dll", "1.0.0.3", true,
                                       status::LibraryFacts::FoundIn::pathVariable};
  facts.journal.files = {{"C:\\users\\caja\\operaciones.jsonl", true, 4096, true, true},
                         {"C:\\users\\caja\\operaciones.1.jsonl", false, 0, false, false}};
  facts.journal.failingNow = true;
  facts.journal.lastWriteFailure = status::WriteFailure{"disk full", "2026-12-17T09:31:00+01:00"};
  facts.journal.unwrittenEnds = {{5, "Pago"}};
  facts.running = status::OperationFacts{7, "Pago", "en curso", "12.50", kXss, "2026-12-17T09:30:05+01:00", "", {}};
  facts.recent = {*facts.running,
                  {6, "Devolucion", "terminada", "3.00", "F-6", "2026-12-17T09:20:00+01:00",
                   "2026-12-17T09:20:09+01:00", false}};
  facts.log.path = "C:\\users\\caja\\log.txt";
  facts.refusals = {{status::RefusalKind::origin, "https://pos.exmaple", 3, "2026-12-17T09:29:00+01:00"},
                    {status::RefusalKind::host, "evil.example\"'&:2704", 1, "2026-12-17T09:28:00+01:00"}};
  facts.processes = {4242, 4240, "2026-12-17T08:00:00+01:00", 93784, 2,
                     status::CrashFacts{"2026-12-17T08:59:00+01:00",
                                        "proxyzelka fault: <writing>\n\tdllZelkaLatente.dll+0x1a2"}};
  status::BrowserPolicyFacts chrome;
  chrome.browser = "Chrome";
  chrome.policy = "LocalNetworkAccessAllowedForUrls";
  chrome.key = "HKLM\\SOFTWARE\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls";
  chrome.present = true;
  chrome.entries = {"https://pos.example"};
  chrome.listed = {"https://pos.example"};
  chrome.missing = {"http://localhost:8080"};
  facts.policies = {chrome};
  return facts;
}

TEST(StatusRender, HtmlEscapesEachCharacterThatCouldEndText) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"\"quoted\"", "&quot;quoted&quot;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {"€ ñ", "€ ñ"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(status::escapedHtml(text), escaped) << text;
}

TEST(StatusRender, TheHtmlShowsAnInvoiceNumberAsTextAndRunsNothing) {
  const std::string html = status::statusHtml(filledFacts());
  EXPECT_EQ(html.find(kXss), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(html.find("evil.example&quot;&#39;&amp;:2704"), std::string::npos);
  for (const char* forbidden : {"<script", "<img", "<link", "src=\"", "href=", "url(", "@import"})
    EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
}

TEST(StatusRender, TheHtmlTellsEachFact) {
  const std::string html = status::statusHtml(filledFacts());
  for (const char* shown :
       {"1.2.0", "127.0.0.1:2704", "https://pos.example<br>http://localhost:8080", "C:\\zelka\\dllZelkaLatente.dll",
        "1.0.0.3", "SIMULADOR", "PATH", "C:\\users\\caja\\operaciones.jsonl</td><td>4096</td><td>sí</td><td>sí",
        "operaciones.1.jsonl</td><td>—</td><td>no existe aún", "disk full", "2026-12-17T09:31:00+01:00",
        "El final de la operación 5 (Pago) solo está en memoria", "/ZELKA/Pago", "Devolucion</td><td>terminada</td><td>3.00</td><td>F-6", "no entregada",
        "https://pos.exmaple</td><td>3</td>", "4242", "4240", "1 d 02:03:04", "LocalNetworkAccessAllowedForUrls",
        "http://localhost:8080</span>", "Reinicios desde el arranque</th><td>2</td>",
        "Último fallo</th><td>2026-12-17T08:59:00+01:00<br>proxyzelka fault: &lt;writing&gt;<br>\tdllZelkaLatente"})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
}

TEST(StatusRender, WhatIsNotThereYetIsSaidSo) {
  status::StatusFacts facts;
  facts.origins.policy = status::OriginFacts::Policy::programsOnly;
  const std::string html = status::statusHtml(facts);
  for (const char* shown : {"Aún no cargada", "solo programas", "Operación en curso</h2>\n<p class=\"none\">Ninguna.",
                            "Ningún error de escritura", "El diario no tiene ninguna."})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  const json::object object = json::parse(status::statusJson(facts)).as_object();
  EXPECT_TRUE(object.at("biblioteca").is_null());
  EXPECT_TRUE(object.at("biblioteca_fallo").is_null());
  EXPECT_TRUE(object.at("en_curso").is_null());
  EXPECT_EQ(object.at("origenes").at("politica"), "solo_programas");
  EXPECT_NE(html.find("Reinicios desde el arranque</th><td>0</td>"), std::string::npos);
  EXPECT_EQ(html.find("Último fallo"), std::string::npos);
  EXPECT_EQ(object.at("procesos").at("reinicios"), 0);
  EXPECT_TRUE(object.at("procesos").at("ultimo_fallo").is_null());
}

TEST(StatusRender, TheJsonHoldsTheSameFactsUnderStableNames) {
  const json::object object = json::parse(status::statusJson(filledFacts())).as_object();
  EXPECT_EQ(object.at("version"), "1.2.0");
  EXPECT_EQ(object.at("escucha"), "127.0.0.1:2704");
  EXPECT_EQ(object.at("origenes"), json::parse(R"({"politica":"lista","permitidos":["https://pos.example","http://localhost:8080"]})"));
  EXPECT_EQ(object.at("biblioteca"), json::parse(R"({"ruta":"C:\\zelka\\dllZelkaLatente.dll","version":"1.0.0.3",
      "simulador":true,"encontrada_en":"PATH"})"));
  EXPECT_EQ(object.at("diario"), json::parse(R"({"archivos":[
      {"ruta":"C:\\users\\caja\\operaciones.jsonl","existe":true,"bytes":4096,"legible":true,"escribible":true},
      {"ruta":"C:\\users\\caja\\operaciones.1.jsonl","existe":false,"bytes":0,"legible":false,"escribible":false}],
      "no_se_puede_escribir":true,"ultimo_error":{"error":"disk full","cuando":"2026-12-17T09:31:00+01:00"},
      "fines_sin_escribir":[{"id":5,"operacion":"Pago"}],"no_se_puede_leer":null})"));
  EXPECT_EQ(object.at("en_curso"), json::parse(R"({"id":7,"ruta":"/ZELKA/Pago","operacion":"Pago","estado":"en curso",
      "importe":"12.50","numero":"<img src=x onerror=alert(1)>","inicio":"2026-12-17T09:30:05+01:00","fin":null,
      "entregada":null,"aviso":null})"));
  EXPECT_EQ(object.at("registro"), json::parse(R"({"ruta":"C:\\users\\caja\\log.txt","no_se_puede_escribir":false,
      "error":null,"desde":null,"registros_perdidos":0})"));
  EXPECT_EQ(object.at("operaciones").as_array().size(), 2u);
  EXPECT_EQ(object.at("operaciones").at(1).at("entregada"), false);
  EXPECT_EQ(object.at("rechazos").at(0), json::parse(R"({"tipo":"origen","valor":"https://pos.exmaple","veces":3,
      "ultima":"2026-12-17T09:29:00+01:00"})"));
  EXPECT_EQ(object.at("procesos"), json::parse(R"({"este":4242,"supervisor":4240,"inicio":"2026-12-17T08:00:00+01:00",
      "segundos_en_marcha":93784,"reinicios":2,"ultimo_fallo":{"cuando":"2026-12-17T08:59:00+01:00",
      "texto":"proxyzelka fault: <writing>\n\tdllZelkaLatente.dll+0x1a2"}})"));
  EXPECT_EQ(object.at("politicas").at(0).at("origenes_ausentes"), json::parse(R"(["http://localhost:8080"])"));
}

status::OperationFacts endedAs(std::int64_t id, const char* estado) {
  return {id, "Pago", estado, "9.99", "F-" + std::to_string(id), "2026-12-17T09:00:00+01:00", "", std::nullopt};
}

// An outcome the program does not know stands out on its row, with what to do, in both forms; a
// known one does not.
TEST(StatusRender, AnOperationWhoseOutcomeIsNotKnownIsMarkedCheckTheTerminal) {
  const struct {
    const char* estado;
    bool check;
  } cases[] = {{"interrumpida", true}, {"desconocido", true}, {"terminada", false}, {"en curso", false}};
  for (const auto& [estado, check] : cases) {
    status::StatusFacts facts;
    facts.recent = {endedAs(3, estado)};
    const std::string html = status::statusHtml(facts);
    const std::string marked = "<tr class=\"check\"><td>3</td><td>Pago</td><td><span class=\"bad\">" +
                               std::string(estado) + "</span>: compruebe el terminal</td>";
    EXPECT_EQ(html.find(marked) != std::string::npos, check) << estado << "\n" << html;
    EXPECT_EQ(html.find("1 operación sin resultado conocido: compruebe en el terminal") != std::string::npos, check)
        << estado;
    const json::value aviso = json::parse(status::statusJson(facts)).at("operaciones").at(0).at("aviso");
    EXPECT_EQ(aviso, check ? json::value("compruebe el terminal") : json::value(nullptr)) << estado;
  }
  status::StatusFacts two;
  two.recent = {endedAs(4, "desconocido"), endedAs(3, "terminada"), endedAs(2, "interrumpida")};
  EXPECT_NE(status::statusHtml(two).find("2 operaciones sin resultado conocido"), std::string::npos);
}

// A journal file that cannot be read may hold operations: the page never says it has none.
TEST(StatusRender, AJournalThatCannotBeReadIsNeverShownAsEmpty) {
  status::StatusFacts facts;
  facts.journal.unread = status::UnreadFileFacts{"operaciones.jsonl", "The process cannot access the file <x>."};
  const std::string empty = status::statusHtml(facts);
  EXPECT_EQ(empty.find("El diario no tiene ninguna"), std::string::npos);
  for (const char* shown :
       {"operaciones.jsonl no se puede leer: The process cannot access the file &lt;x&gt;.",
        "No se sabe: el diario no se puede leer", "compruebe el terminal"})
    EXPECT_NE(empty.find(shown), std::string::npos) << shown;
  facts.recent = {endedAs(1767000000001, "terminada")};
  EXPECT_NE(status::statusHtml(facts).find("Solo las iniciadas desde el arranque"), std::string::npos);
  EXPECT_EQ(json::parse(status::statusJson(facts)).at("diario").at("no_se_puede_leer"),
            json::parse(R"({"archivo":"operaciones.jsonl","error":"The process cannot access the file <x>."})"));
}

// A refused page comes with how to let it in: the option, and the installer's for a silent install.
TEST(StatusRender, ARefusedPageSaysHowToAllowIt) {
  const struct {
    status::RefusalKind kind;
    std::vector<const char*> shown;
    std::vector<const char*> absent;
  } cases[] = {
      {status::RefusalKind::origin, {"<b>-origins</b>", "<b>/ORIGINS=</b>"}, {"por su host"}},
      {status::RefusalKind::host, {"por su host", "http://127.0.0.1"}, {"<b>-origins</b>"}},
  };
  for (const auto& c : cases) {
    status::StatusFacts facts;
    facts.refusals = {{c.kind, "https://pos.exmaple", 1, "t"}};
    const std::string html = status::statusHtml(facts);
    for (const char* shown : c.shown) EXPECT_NE(html.find(shown), std::string::npos) << shown;
    for (const char* absent : c.absent) EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  }
  EXPECT_EQ(status::statusHtml(status::StatusFacts{}).find("Para permitir"), std::string::npos);
}

// While log.txt cannot be written the page says since when, why and how many records were lost.
TEST(StatusRender, ALogThatCannotBeWrittenIsTold) {
  status::StatusFacts facts;
  facts.log = {"C:\\users\\caja\\log.txt", status::LogWriteFailureFacts{"Access denied.", "2026-12-17T09:40:00+01:00", 3}};
  const std::string html = status::statusHtml(facts);
  EXPECT_NE(html.find("No se puede escribir en el registro desde 2026-12-17T09:40:00+01:00 (registros perdidos: 3; "
                      "se vuelve a intentar con cada uno): Access denied."),
            std::string::npos)
      << html;
  EXPECT_EQ(json::parse(status::statusJson(facts)).at("registro"),
            json::parse(R"({"ruta":"C:\\users\\caja\\log.txt","no_se_puede_escribir":true,"error":"Access denied.",
                "desde":"2026-12-17T09:40:00+01:00","registros_perdidos":3})"));
  facts.log.failing.reset();
  EXPECT_NE(status::statusHtml(facts).find("Los registros se escriben."), std::string::npos);
}

// A header's value may hold any byte: both forms stay well-formed UTF-8 (a strict JSON reader
// refuses anything else).
TEST(StatusRender, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  status::StatusFacts facts;
  facts.refusals = {{status::RefusalKind::host, "caf\xE9\xFF", 1, "t"}};
  const std::string text = status::statusJson(facts);
  EXPECT_EQ(json::parse(text).at("rechazos").at(0).at("valor"), "caf\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NE(status::statusHtml(facts).find("caf\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
}

// Instead of "not loaded yet": the last failure, its time and text, and where the library was looked for;
// below the loaded library, an export that it lacks.
TEST(StatusRender, TheLibrarysLastFailureIsShownInItsSection) {
  status::StatusFacts facts;
  facts.libraryFailure = status::LibraryFailureFacts{status::LibraryFailureFacts::Kind::notFound,
                                                     "2026-12-17T09:31:00+01:00",
                                                     "No se encuentra dllZelkaLatente.dll en C:\\zelka",
                                                     "",
                                                     {"C:\\zelka", "C:\\windows\\system32", kXss},
                                                     "",
                                                     "Module not found."};
  std::string html = status::statusHtml(facts);
  EXPECT_EQ(html.find("Aún no cargada"), std::string::npos);
  for (const char* shown : {"<p class=\"bad\">Último fallo (2026-12-17T09:31:00+01:00): No se encuentra "
                            "dllZelkaLatente.dll en C:\\zelka</p>",
                            "C:\\zelka<br>C:\\windows\\system32<br>&lt;img", "Module not found."})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  json::object object = json::parse(status::statusJson(facts)).as_object();
  EXPECT_TRUE(object.at("biblioteca").is_null());
  EXPECT_EQ(object.at("biblioteca_fallo"), json::parse(R"({"tipo":"no_encontrada","cuando":"2026-12-17T09:31:00+01:00",
      "texto":"No se encuentra dllZelkaLatente.dll en C:\\zelka","archivo":null,
      "carpetas_buscadas":["C:\\zelka","C:\\windows\\system32","<img src=x onerror=alert(1)>"],"funcion":null,
      "error":"Module not found."})"));

  facts = filledFacts();
  facts.libraryFailure = status::LibraryFailureFacts{status::LibraryFailureFacts::Kind::exportMissing,
                                                     "2026-12-17T09:32:00+01:00",
                                                     "Falta la función fnDllOperPinPad en dllZelkaLatente.dll",
                                                     "C:\\zelka\\dllZelkaLatente.dll",
                                                     {},
                                                     "fnDllOperPinPad",
                                                     "Procedure not found."};
  html = status::statusHtml(facts);
  const std::size_t loaded = html.find("<th>Versión</th><td>1.0.0.3</td>");
  const std::size_t failed = html.find("Último fallo (2026-12-17T09:32:00+01:00): Falta la función fnDllOperPinPad");
  ASSERT_NE(loaded, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  EXPECT_LT(loaded, failed);
  EXPECT_EQ(html.find("Carpetas buscadas"), std::string::npos);
  object = json::parse(status::statusJson(facts)).as_object();
  EXPECT_EQ(object.at("biblioteca_fallo").at("tipo"), "falta_funcion");
  EXPECT_EQ(object.at("biblioteca_fallo").at("funcion"), "fnDllOperPinPad");
  EXPECT_EQ(object.at("biblioteca_fallo").at("archivo"), "C:\\zelka\\dllZelkaLatente.dll");
}

TEST(StatusRender, UptimeInDaysHoursMinutesSeconds) {
  EXPECT_EQ(status::uptimeText(0), "00:00:00");
  EXPECT_EQ(status::uptimeText(3599), "00:59:59");
  EXPECT_EQ(status::uptimeText(86400 * 3 + 3600 * 4 + 60 * 5 + 6), "3 d 04:05:06");
}

}  // namespace
