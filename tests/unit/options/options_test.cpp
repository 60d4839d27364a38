// The command line: every argument form, its outcome, the usage text and the options as the
// support bundle tells them.
#include "options/options.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::vector<std::string> arguments;
  std::string ip;
  std::string port;
  std::string error;  // empty: parsed; "help": a help request
};

TEST(OptionsTest, ArgumentTable) {
  // One dash or two mean the same, the last of repeated options wins, and only the first "="
  // separates name from value, so -port=a=b gives "a=b". Parsing ends without error at the first
  // argument that is not an option ("extra", "-" or "--"), which leaves the later -port unread. An
  // option that needs a value takes the next argument even if it starts with a dash. Names are
  // matched by case.
  const Case cases[] = {
      {{}, "127.0.0.1", "2704", ""},
      {{"-port=8080"}, "127.0.0.1", "8080", ""},
      {{"-port", "8080"}, "127.0.0.1", "8080", ""},
      {{"--port", "8080"}, "127.0.0.1", "8080", ""},
      {{"--port=8080"}, "127.0.0.1", "8080", ""},
      {{"-ip", "0.0.0.0", "-port", "9000"}, "0.0.0.0", "9000", ""},
      {{"-port", "1", "-port", "2"}, "127.0.0.1", "2", ""},
      {{"extra", "-port", "9000"}, "127.0.0.1", "2704", ""},
      {{"-", "-port", "9000"}, "127.0.0.1", "2704", ""},
      {{"--", "-port", "9000"}, "127.0.0.1", "2704", ""},
      {{"-ip="}, "", "2704", ""},
      {{"-ip", "-port"}, "-port", "2704", ""},
      {{"-port=a=b"}, "127.0.0.1", "a=b", ""},
      {{"-x"}, "", "", "flag provided but not defined: -x"},
      {{"-port"}, "", "", "flag needs an argument: -port"},
      {{"---port=1"}, "", "", "bad flag syntax: ---port=1"},
      {{"-=x"}, "", "", "bad flag syntax: -=x"},
      {{"--=x"}, "", "", "bad flag syntax: --=x"},
      {{"-Port=1"}, "", "", "flag provided but not defined: -Port"},
      {{"-port=1", "-y=2"}, "", "", "flag provided but not defined: -y"},
      {{"--help"}, "", "", "help"},
      {{"-h"}, "", "", "help"},
      {{"-help=1"}, "", "", "help"},
  };
  for (const Case& c : cases) {
    // Prints the arguments with a failure, as the rows have no label.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    options::ParsedOptions parsed = options::parseArguments(c.arguments);
    if (c.error.empty()) {
      // The pointer is null when the parser returned another alternative, so the ASSERT must come
      // before it is used.
      auto* options = std::get_if<options::ListenOptions>(&parsed);
      ASSERT_TRUE(options);
      EXPECT_EQ(options->ip, c.ip);
      EXPECT_EQ(options->port, c.port);
    } else if (c.error == "help") {
      EXPECT_TRUE(std::holds_alternative<options::HelpRequested>(parsed));
    } else {
      // Rows with an error leave ip and port empty and do not compare them: one bad option
      // discards what was read before it, as in -port=1 -y=2.
      auto* error = std::get_if<options::OptionError>(&parsed);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, c.error);
    }
  }
}

TEST(OptionsTest, OriginsTable) {
  struct OriginsCase {
    std::vector<std::string> arguments;
    // True for "*" and when the option is absent, in both cases with an empty list. An empty list
    // with false is something else: -origins= names no origin and does not open the service to all
    // of them.
    bool anyOrigin;
    std::vector<std::string> allowed;
    // The message quotes the whole value and then the entry that was rejected. They are equal here
    // because the list has a single entry.
    std::string error;
  } cases[] = {
      {{}, true, {}, ""},
      {{"-origins", "*"}, true, {}, ""},
      {{"--origins=https://pos.example.com,null"}, false, {"https://pos.example.com", "null"}, ""},
      {{"-origins", "http://localhost:8080", "-port", "9000"}, false, {"http://localhost:8080"}, ""},
      {{"-origins="}, false, {}, ""},
      {{"-origins"}, false, {}, "flag needs an argument: -origins"},
      {{"-origins", "pos.example.com"},
       false,
       {},
       "invalid value \"pos.example.com\" for flag -origins: \"pos.example.com\" is not an origin "
       "(scheme://host[:port], null, or * alone)"},
  };
  for (const OriginsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    options::ParsedOptions parsed = options::parseArguments(c.arguments);
    if (!c.error.empty()) {
      auto* error = std::get_if<options::OptionError>(&parsed);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, c.error);
      continue;
    }
    auto* options = std::get_if<options::ListenOptions>(&parsed);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->originPolicy.anyOrigin, c.anyOrigin);
    EXPECT_EQ(options->originPolicy.allowed, c.allowed);
  }
}

TEST(OptionsTest, UsageText) {
  // Compared byte for byte: the program's path as given, the options in alphabetical order, and
  // each description on its own line after four spaces and a tab. The switch shows neither a type
  // nor a default.
  EXPECT_EQ(options::usageText("C:\\pos\\proxyzelka.exe"),
            "Usage of C:\\pos\\proxyzelka.exe:\n"
            "  -ip string\n    \tIP del server (default \"127.0.0.1\")\n"
            "  -metricas string\n    \tCarpeta del fichero de metricas para Prometheus (windows_exporter) (default \"\")\n"
            "  -origins string\n    \tOrigins web permitidos, separados por comas (default \"*\")\n"
            "  -port string\n    \tPuerto del server (default \"2704\")\n"
            "  -reiniciar\n    \tVolver a poner en marcha el servicio si se cae\n");
}

// A switch takes no value of the next argument: it is on alone, or given true or false after "=".
TEST(OptionsTest, RestartSwitchTable) {
  struct SwitchCase {
    std::vector<std::string> arguments;
    // A later -reiniciar=false overrides an earlier -reiniciar. After -port the word is taken as
    // the port's value, so the switch stays off.
    bool restart;
    // Shows whether parsing went on after the switch: 9000 when -port was still read, 2704 when a
    // stray "false" ended it first.
    std::string port;
    std::string error;
  } cases[] = {
      {{}, false, "2704", ""},
      {{"-reiniciar"}, true, "2704", ""},
      {{"--reiniciar", "-port", "9000"}, true, "9000", ""},
      {{"-port", "9000", "-reiniciar"}, true, "9000", ""},
      {{"-reiniciar=true"}, true, "2704", ""},
      {{"-reiniciar=false"}, false, "2704", ""},
      {{"-reiniciar", "-reiniciar=false"}, false, "2704", ""},
      // The next argument is not the switch's value: parsing stops at it.
      {{"-reiniciar", "false", "-port", "9000"}, true, "2704", ""},
      {{"-port", "-reiniciar"}, false, "-reiniciar", ""},
      {{"-reiniciar=si"}, false, "", "invalid boolean value \"si\" for -reiniciar"},
      {{"-reiniciar="}, false, "", "invalid boolean value \"\" for -reiniciar"},
      {{"-Reiniciar"}, false, "", "flag provided but not defined: -Reiniciar"},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    options::ParsedOptions parsed = options::parseArguments(c.arguments);
    if (c.error.empty()) {
      auto* options = std::get_if<options::ListenOptions>(&parsed);
      ASSERT_TRUE(options);
      EXPECT_EQ(options->restart, c.restart);
      EXPECT_EQ(options->port, c.port);
    } else {
      auto* error = std::get_if<options::OptionError>(&parsed);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, c.error);
    }
  }
}

// For the support bundle: the arguments as given, then what was read from them, defaults included.
TEST(OptionsTest, OptionsText) {
  // Chosen to differ from the printed form: a double dash, backslashes, an argument with quotes
  // and a space that is no option, and no -ip, so that its default has to appear.
  const std::vector<std::string> arguments = {"--port=8080", "-reiniciar", "-metricas", "C:\\metricas", "-origins",
                                              "https://pos.example", "rest \"x\""};
  // std::get throws if the arguments were not parsed into options, which fails the test here.
  const auto options = std::get<options::ListenOptions>(options::parseArguments(arguments));
  // The first line keeps each argument as typed, in quotes and with backslashes and quotes
  // escaped. The list below names every option with a single dash, whichever way it was given.
  EXPECT_EQ(options::optionsText(arguments, options),
            "arguments: \"--port=8080\" \"-reiniciar\" \"-metricas\" \"C:\\\\metricas\" \"-origins\" \"https://pos.example\" "
            "\"rest \\\"x\\\"\"\n"
            "options as read:\n"
            "  -ip \"127.0.0.1\"\n"
            "  -metricas \"C:\\\\metricas\"\n"
            "  -origins \"https://pos.example\"\n"
            "  -port \"8080\"\n"
            "  -reiniciar true\n");
}

}  // namespace
