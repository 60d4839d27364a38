// What the entry makes of the facts it wires: the tooltip's text, and the answers' mark once the
// simulator has loaded.
#include "app/wiring.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include <optional>
#include <string>

#include "exchange/header_names.hpp"
#include "text/utf.hpp"
#include "tray/tooltip.hpp"

namespace {

using terminal::LibraryOrigin;

std::string tooltipText(std::string ip, std::string port,
                        std::optional<terminal::LoadedLibrary> library = std::nullopt,
                        std::optional<std::string> journalFailure = std::nullopt) {
  return app::tooltipText(
      {std::move(ip), std::move(port), std::move(library), std::move(journalFailure), std::nullopt});
}

TEST(TooltipText, NamesVersionAndAddress) {
  EXPECT_EQ(tooltipText("127.0.0.1", "2704"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704");
  EXPECT_EQ(tooltipText("127.0.0.1", "8080"), "ZELKA proxy version 1.2.0 listening on 127.0.0.1:8080");
  EXPECT_EQ(tooltipText("", "9000"), "ZELKA proxy version 1.2.0 listening on :9000");
}

TEST(TooltipText, OnceTheLibraryLoadsItTellsTheSimulatorAndAForeignFolder) {
  using terminal::LibraryOrigin;
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string simulatorLine = "ZELKA proxy version 1.2.0 SIMULADOR listening on 127.0.0.1:2704";
  const std::string longFolder = "D:\\" + std::string(60, 'a') + "\\" + std::string(30, 'b') + "\\zelka\\lib";
  struct Case {
    const char* what;
    terminal::LoadedLibrary library;
    std::string tooltip;
  };
  const Case cases[] = {
      {"the maker's library beside the program", {"C:\\p\\z.dll", std::nullopt, LibraryOrigin::programFolder, false},
       line},
      {"the simulator beside the program", {"C:\\p\\z.dll", std::nullopt, LibraryOrigin::programFolder, true},
       simulatorLine},
      {"in the system folder", {"C:\\w\\s\\z.dll", std::nullopt, LibraryOrigin::systemFolder, false},
       line + "\nC:\\w\\s"},
      {"the simulator along PATH", {"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, true},
       simulatorLine + "\nD:\\tools"},
      {"a long folder keeps its root and its end",
       {longFolder + "\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false},
       line + "\nD:\\\xE2\x80\xA6\\" + std::string(30, 'b') + "\\zelka\\lib"},
  };
  for (const Case& c : cases) {
    const std::string tooltip = tooltipText("127.0.0.1", "2704", c.library);
    EXPECT_EQ(tooltip, c.tooltip) << c.what;
    EXPECT_LE(text::utf16Length(tooltip), tray::kTooltipUnits) << c.what;
  }
  // A first line that fills the tooltip leaves no room for the folder.
  const terminal::LoadedLibrary foreign{"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false};
  EXPECT_EQ(tooltipText(std::string(100, 'x'), "2704", foreign), tooltipText(std::string(100, 'x'), "2704"));
}

// While the journal cannot be written the tooltip says so, under the first line and above the
// library's folder, until a write succeeds again.
TEST(TooltipText, WhileTheJournalCannotBeWrittenItSaysSoAndWhy) {
  using terminal::LibraryOrigin;
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string ellipsis = "\xE2\x80\xA6";
  const terminal::LoadedLibrary foreign{"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false};
  struct Case {
    const char* what;
    std::optional<terminal::LoadedLibrary> library;
    std::string failure;
    std::string tooltip;
  };
  const Case cases[] = {
      {"before the library loads", std::nullopt, "Access is denied.",
       line + "\noperaciones.jsonl no se puede escribir: Access is denied."},
      {"above a foreign library's folder", foreign, "disk full",
       line + "\noperaciones.jsonl no se puede escribir: disk full\nD:\\tools"},
      {"a long reason is cut, and leaves the folder no room", foreign, std::string(80, 'r'),
       line + "\noperaciones.jsonl no se puede escribir: " + std::string(32, 'r') + ellipsis},
  };
  for (const Case& c : cases) {
    const std::string tooltip = tooltipText("127.0.0.1", "2704", c.library, c.failure);
    EXPECT_EQ(tooltip, c.tooltip) << c.what;
    EXPECT_LE(text::utf16Length(tooltip), tray::kTooltipUnits) << c.what;
  }
  EXPECT_EQ(tooltipText("127.0.0.1", "2704", foreign, std::nullopt), line + "\nD:\\tools") << "written again";
}

// An outcome whose end line the journal keeps in memory is told on the journal's line, before the
// reason, which is cut first.
TEST(TooltipText, OutcomesWaitingToBeWrittenAreToldOnTheJournalsLine) {
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* what;
    std::size_t endsWaiting;
    std::string failure;
    std::string tooltip;
  } const cases[] = {
      {"none waits", 0, "disk full", line + "\noperaciones.jsonl no se puede escribir: disk full"},
      {"one waits", 1, "full", line + "\noperaciones.jsonl no se puede escribir (1 resultado por escribir): full"},
      {"two wait, a long reason is cut", 2, std::string(40, 'r'),
       line + "\noperaciones.jsonl no se puede escribir (2 resultados por escribir): " + std::string(4, 'r') + ellipsis},
  };
  for (const Case& c : cases) {
    app::TooltipFacts facts{"127.0.0.1", "2704", std::nullopt, c.failure, std::nullopt, c.endsWaiting};
    const std::string tooltip = app::tooltipText(facts);
    EXPECT_EQ(tooltip, c.tooltip) << c.what;
    EXPECT_LE(text::utf16Length(tooltip), tray::kTooltipUnits) << c.what;
  }
}

// Why the library could not serve goes right under the first line; a folder that does not fit loses
// its middle, any other long line its end.
TEST(TooltipText, WhenTheLibraryCannotServeTheSecondLineSaysWhy) {
  using Kind = terminal::LibraryFailure::Kind;
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string ellipsis = "\xE2\x80\xA6";
  auto failure = [](Kind kind, std::string folderOrPath, std::string error = "") {
    const bool found = kind != Kind::notFound;
    return terminal::LibraryFailure{kind, "dllZelkaLatente.dll", found ? folderOrPath : "",
                                    {found ? "C:\\a" : folderOrPath}, "fnDllOperPinPad", std::move(error)};
  };
  const struct {
    const char* what;
    terminal::LibraryFailure failure;
    std::string shown;
  } cases[] = {
      {"not found, fits to the unit", failure(Kind::notFound, "C:\\Program Files (x86)\\ZELKA proxy"),
       "No se encuentra dllZelkaLatente.dll en C:\\Program Files (x86)\\ZELKA proxy"},
      {"not found, the folder's middle goes", failure(Kind::notFound, "C:\\Program Files (x86)\\ZELKA proxy\\caja 2"),
       "No se encuentra dllZelkaLatente.dll en C:\\" + ellipsis + "\\ZELKA proxy\\caja 2"},
      {"not loadable, the folder's middle goes",
       failure(Kind::notLoadable, "C:\\" + std::string(40, 'f') + "\\tienda\\dllZelkaLatente.dll", "Bad EXE format."),
       "No se puede cargar dllZelkaLatente.dll de C:\\" + ellipsis + "\\tienda: Bad EXE format."},
      {"not loadable, a long error is cut",
       failure(Kind::notLoadable, "C:\\z\\dllZelkaLatente.dll", std::string(80, 'e')),
       "No se puede cargar dllZelkaLatente.dll de C:\\z: " + std::string(24, 'e') + ellipsis},
      {"export missing", failure(Kind::exportMissing, "C:\\z\\dllZelkaLatente.dll"),
       "Falta la función fnDllOperPinPad en dllZelkaLatente.dll"},
  };
  for (const auto& c : cases) {
    app::TooltipFacts facts{"127.0.0.1", "2704", std::nullopt, std::nullopt, std::nullopt};
    facts.libraryFailure = c.failure;
    const std::string tooltip = app::tooltipText(facts);
    EXPECT_EQ(tooltip, line + "\n" + c.shown) << c.what;
    EXPECT_LE(text::utf16Length(tooltip), tray::kTooltipUnits) << c.what;
  }
  // A line that fills the limit leaves the journal's line no room.
  app::TooltipFacts facts{"127.0.0.1", "2704", std::nullopt, "disk full", std::nullopt};
  facts.libraryFailure = cases[0].failure;
  EXPECT_EQ(app::tooltipText(facts), line + "\n" + cases[0].shown);
}

// Every line below the first is in Spanish, also the journal's own reason (the system's reason is
// the system's); log.txt that cannot be written has a line of its own, above the library's folder.
TEST(TooltipText, TheLinesBelowTheFirstAreInSpanishAndTellALogThatCannotBeWritten) {
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const terminal::LoadedLibrary foreign{"D:\\tools\\z.dll", std::nullopt, LibraryOrigin::pathVariable, false};
  app::TooltipFacts facts{"127.0.0.1", "2704", foreign, std::nullopt, std::nullopt};
  facts.logFailure = "Access denied.";
  EXPECT_EQ(app::tooltipText(facts), line + "\nlog.txt no se puede escribir: Access denied.\nD:\\tools");
  facts.logFailure.reset();
  facts.journalFailure =
      "another process appended to it since this copy read it (another copy serving the same files?): this copy "
      "writes no more lines until it is started again";
  const std::string tooltip = app::tooltipText(facts);
  EXPECT_NE(tooltip.find("\noperaciones.jsonl no se puede escribir: otra copia u otro programa"),
            std::string::npos)
      << tooltip;
  EXPECT_EQ(tooltip.find("another"), std::string::npos) << tooltip;
}

// Why the service could not start goes right under the first line, in what is left of the limit.
TEST(TooltipText, WhenTheServiceCannotStartTheSecondLineSaysWhy) {
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string why = "El puerto 2704 lo usa otro programa: holdport.exe (pid 1234)";
  app::TooltipFacts facts{"127.0.0.1", "2704", std::nullopt, "disk full", why};
  // The journal's line below it gets what room is left.
  EXPECT_EQ(app::tooltipText(facts), line + "\n" + why + "\noperaciones\xE2\x80\xA6");
  facts.notServing = "El puerto 2704 lo usa otro programa: " + std::string(80, 'p') + ".exe (pid 1234)";
  const std::string tooltip = app::tooltipText(facts);
  EXPECT_EQ(tooltip, line + "\nEl puerto 2704 lo usa otro programa: " + std::string(35, 'p') + "\xE2\x80\xA6");
  EXPECT_EQ(text::utf16Length(tooltip), tray::kTooltipUnits);
}

// The retry's line fits whole below the first line, with a program name of some length. No library
// has loaded yet while the port is tried (no operation could reach it), so the first line is this one.
TEST(TooltipText, ThePortRetryFitsWhole) {
  const std::string line = "ZELKA proxy version 1.2.0 listening on 127.0.0.1:2704";
  const std::string why = "Puerto 2704 ocupado por servicio-web.exe (pid 12345); reintento cada 3 s";
  const app::TooltipFacts facts{"127.0.0.1", "2704", std::nullopt, std::nullopt, why};
  EXPECT_EQ(app::tooltipText(facts), line + "\n" + why);
}

http::ListenFailure failedBind(std::string ip, std::uint16_t port, bool dualStack = false) {
  return {http::ListenFailure::Step::bind, {}, {boost::asio::ip::make_address(ip), port}, dualStack, "bind"};
}

TEST(NotServing, TheCashierIsToldWhyInSpanishAndTheLogNamesTheSame) {
  using http::RefusalReason;
  const http::PortOwner holdport{1234, "C:\\herramientas\\holdport.exe"};
  struct Case {
    const char* what;
    http::ListenFailure failure;
    http::PortRefusal refusal;
    std::string ip;
    std::string text;
    std::optional<std::string> record;
    std::optional<std::string> retrying;  // with -reiniciar, tried again until the port is free
  };
  const Case cases[] = {
      {"in use by a program named", failedBind("127.0.0.1", 2704), {RefusalReason::inUse, holdport}, "127.0.0.1",
       "El puerto 2704 lo usa otro programa: holdport.exe (pid 1234)",
       "port 2704 is in use by C:\\herramientas\\holdport.exe (pid 1234)",
       "Puerto 2704 ocupado por holdport.exe (pid 1234); reintento cada 3 s"},
      {"in use by a process whose program cannot be read", failedBind("127.0.0.1", 2704),
       {RefusalReason::inUse, http::PortOwner{4, ""}}, "127.0.0.1", "El puerto 2704 lo usa otro programa (pid 4)",
       "port 2704 is in use by process 4, whose program cannot be read",
       "Puerto 2704 ocupado por otro programa (pid 4); reintento cada 3 s"},
      {"in use by a program not found", failedBind("127.0.0.1", 2704), {RefusalReason::inUse, std::nullopt},
       "127.0.0.1", "El puerto 2704 lo usa otro programa, que no se ha podido identificar",
       "port 2704 is in use by a program that the system's table does not name",
       "Puerto 2704 ocupado por otro programa; reintento cada 3 s"},
      {"a range Windows keeps", failedBind("127.0.0.1", 50000), {RefusalReason::reservedRange, std::nullopt},
       "127.0.0.1", "El puerto 50000 está en un rango reservado por Windows",
       "port 50000 lies in a range that Windows keeps: netsh int ipv4 show excludedportrange protocol=tcp", std::nullopt},
      {"a range Windows keeps for IPv6", failedBind("::1", 50000), {RefusalReason::reservedRange, std::nullopt},
       "::1", "El puerto 50000 está en un rango reservado por Windows",
       "port 50000 lies in a range that Windows keeps: netsh int ipv6 show excludedportrange protocol=tcp", std::nullopt},
      {"an address of another machine", failedBind("192.0.2.1", 2704), {RefusalReason::notThisMachine, std::nullopt},
       "192.0.2.1", "La dirección 192.0.2.1 no es de este equipo", "192.0.2.1 is not an address of this machine", std::nullopt},
      {"anything else", {http::ListenFailure::Step::address, {}, {}, false, "listen tcp x:99999: invalid port"}, {},
       "x", "No se ha podido poner en marcha: listen tcp x:99999: invalid port", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::notServingText(c.failure, c.refusal, c.ip), c.text) << c.what;
    EXPECT_EQ(app::notServingRecord(c.failure, c.refusal, c.ip), c.record) << c.what;
    EXPECT_EQ(app::retryingText(c.failure, c.refusal), c.retrying) << c.what;
  }
}

TEST(AlreadyServing, NamesThePortAsAsked) {
  EXPECT_EQ(app::alreadyServingText("2704"), "ZELKA proxy ya est\xC3\xA1 en marcha en el puerto 2704");
  EXPECT_EQ(app::alreadyServingText("8080"), "ZELKA proxy ya est\xC3\xA1 en marcha en el puerto 8080");
}

TEST(StatusPage, IsOnTheServicesAddressWithAWildcardByLoopbackAndIpv6InBrackets) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "http://127.0.0.1:2704/ZELKA/Estado"},
      {"", "http://127.0.0.1:2704/ZELKA/Estado"},
      {"0.0.0.0", "http://127.0.0.1:2704/ZELKA/Estado"},
      {"::", "http://[::1]:2704/ZELKA/Estado"},
      {"[::]", "http://[::1]:2704/ZELKA/Estado"},
      {"::1", "http://[::1]:2704/ZELKA/Estado"},
      {"[::1]", "http://[::1]:2704/ZELKA/Estado"},
      {"fe80::1%3", "http://[fe80::1%253]:2704/ZELKA/Estado"},
      {"192.168.1.20", "http://192.168.1.20:2704/ZELKA/Estado"},
      {"caja-3.local", "http://caja-3.local:2704/ZELKA/Estado"},
  };
  for (const auto& [ip, url] : cases) EXPECT_EQ(app::statusPageUrl(ip, "2704"), url) << ip;
}

bool marksSimulator(const http::StandingHeaders& headers) {
  boost::beast::http::fields head;
  headers.applyTo(head);
  auto found = head.find(exchange::kSimulatorHeader);
  return found != head.end() && found->value() == "1";
}

TEST(SimulatorMark, AnswersAreMarkedOnceTheSimulatorHasLoadedAndNotBefore) {
  http::StandingHeaders headers;
  EXPECT_FALSE(marksSimulator(headers));
  app::markAnswersFor({"C:\\p\\dllZelkaLatente.dll", std::nullopt, LibraryOrigin::programFolder, false}, headers);
  EXPECT_FALSE(marksSimulator(headers));
  app::markAnswersFor({"C:\\p\\dllZelkaLatente.dll", std::nullopt, LibraryOrigin::programFolder, true}, headers);
  EXPECT_TRUE(marksSimulator(headers));
}

}  // namespace
