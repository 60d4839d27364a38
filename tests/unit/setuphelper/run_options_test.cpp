#include "setuphelper/run_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using setuphelper::RunChoices;

TEST(SplitWritten, SplitsAsAWindowsProgramAndKeepsWhatWasWritten) {
  struct Case {
    std::string line;
    std::vector<std::string> texts;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"  -port 9001\t-origins=  ", {"-port", "9001", "-origins="}, {"-port", "9001", "-origins="}},
      {R"(-metricas "C:\Mis metricas" -x)", {"-metricas", R"(C:\Mis metricas)", "-x"},
       {"-metricas", R"("C:\Mis metricas")", "-x"}},
      {R"(a\\b "c\"d" e\\\"f "g""h" i\\"j k")", {R"(a\\b)", R"(c"d)", R"(e\"f)", R"(g"h)", R"(i\j k)"},
       {R"(a\\b)", R"("c\"d")", R"(e\\\"f)", R"("g""h")", R"(i\\"j k")"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    std::vector<std::string> written;
    for (const auto& argument : setuphelper::splitWritten(c.line)) {
      texts.push_back(argument.text);
      written.push_back(argument.written);
    }
    EXPECT_EQ(texts, c.texts) << c.line;
    EXPECT_EQ(written, c.written) << c.line;
  }
}

TEST(OptionValue, IsTheValueTheProgramTakes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {{"-origins=https://pos.example"}, "origins", "https://pos.example"},
      {{"--origins", "https://a.example", "-origins="}, "origins", ""},
      {{"-port", "9001"}, "origins", std::nullopt},
      {{"-reiniciar", "-origins", "x"}, "origins", "x"},
      {{"-ip", "-origins=x"}, "origins", std::nullopt},
      {{"-port", "9001", "caja", "-origins=x"}, "origins", std::nullopt},
      {{"--", "-origins=x"}, "origins", std::nullopt},
      {{"-metricas", R"(C:\m)"}, "metricas", R"(C:\m)"},
      {{"-origins"}, "origins", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " [" + argument + "]";
    EXPECT_EQ(setuphelper::optionValue(c.arguments, c.name), c.value) << line;
  }
}

TEST(InstalledOptions, FollowTheProgramsPathQuotedOrNot) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("C:\Program Files\ZELKA proxy\proxyzelka.exe" -port 9001 -origins=)", "-port 9001 -origins="},
      {R"("C:\Program Files\ZELKA proxy\proxyzelka.exe")", ""},
      {R"(C:\Program Files\ZELKA proxy\ProxyZelka.EXE --port=9001 -ip 127.0.0.2)", "--port=9001 -ip 127.0.0.2"},
      {R"(  "C:\a\proxyzelka.exe"   -metricas "C:\m n"  )", R"(-metricas "C:\m n")"},
      {R"(C:\otro\programa.exe -port 1)", ""},
  };
  for (const auto& [runValue, options] : cases) EXPECT_EQ(setuphelper::installedOptions(runValue), options) << runValue;
}

struct ComposeCase {
  const char* name;
  std::optional<std::string> runValue;
  RunChoices choices;
  std::string options;
};

constexpr char kPath[] = R"("C:\Program Files\ZELKA proxy\proxyzelka.exe")";

std::string installed(const std::string& options) { return std::string(kPath) + " " + options; }

const ComposeCase kCompositions[] = {
    {"a first install", std::nullopt, {}, "-origins= -reiniciar"},
    {"a first install with origins", std::nullopt, {"https://pos.example", std::nullopt},
     "-origins=https://pos.example -reiniciar"},
    {"a first install with metrics", std::nullopt, {"", R"(C:\Metricas\\)"}, R"(-origins= -reiniciar -metricas "C:\Metricas")"},
    {"an upgrade keeps a technician's line as written", installed(R"(-port  9001 -metricas "C:\m n" -origins=x)"), {},
     R"(-port  9001 -metricas "C:\m n" -origins=x)"},
    {"an earlier version's value", std::string(kPath), {}, ""},
    {"new origins, other options kept", installed("-origins https://pos.example -port 9001"), {"http://localhost:8080", {}},
     "-port 9001 -origins=http://localhost:8080"},
    {"new origins, -reiniciar kept", installed("-reiniciar -origins=a --origins b -port 9001"), {"", {}},
     "-reiniciar -port 9001 -origins="},
    {"new metrics in place of the installed", installed(R"(-origins= -reiniciar -metricas "C:\m n")"),
     {"", R"(C:\Metricas)"}, R"(-reiniciar -origins= -metricas "C:\Metricas")"},
    {"no metrics any more", installed(R"(-metricas "C:\m" -origins=)"), {std::nullopt, ""}, "-origins="},
    {"what follows the options stays", installed("-port 1 caja -origins=x"), {"y", {}}, "-port 1 caja -origins=x -origins=y"},
};

TEST(ComposeRunOptions, ChangesOnlyWhatItIsGiven) {
  for (const ComposeCase& c : kCompositions)
    EXPECT_EQ(setuphelper::composeRunOptions(c.runValue, c.choices), c.options) << c.name;
}

}  // namespace
