#include "setuphelper/option_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "origin_cases.hpp"

namespace {

struct OptionLineCase {
  std::vector<std::string> arguments;
  bool taken;
  std::string problemPart;
};

// Lines as an installer writes them into the start at log-on, and the ways one can go wrong.
const OptionLineCase kCases[] = {
    {{}, true, ""},
    {{"-origins="}, true, ""},
    {{"-origins=https://pos.example,http://localhost:8080"}, true, ""},
    {{"-origins=null,http://[::1]:8080,HTTPS://POS.example.com/"}, true, ""},
    {{"-port", "9001", "--origins=*", "-ip", "127.0.0.2"}, true, ""},
    {{"-origins=pos.example"}, false, "-origins"},
    {{"-origins=*,https://pos.example"}, false, "-origins"},
    {{"-origins=https://pos.example,", "http://localhost:8080"}, false, "not an option"},
    {{"-origins=", "--"}, false, "not an option"},
    {{"-origins=", "-reiniciar", "-metricas", "C:\\ProgramData\\ZELKA proxy\\metricas"}, true, ""},
    // As a command line -metricas "C:\Metricas\" reads.
    {{"-origins=", "-metricas", "C:\\Metricas\""}, false, "-metricas"},
    {{"-port"}, false, "needs an argument"},
    {{"-puerto=1"}, false, "not defined"},
    {{"-h"}, false, "usage"},
};

TEST(OptionLine, TakesOnlyLinesThatTheProgramReadsWhole) {
  for (const OptionLineCase& c : kCases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " [" + argument + "]";
    const std::optional<std::string> problem = setuphelper::optionLineProblem(c.arguments);
    EXPECT_EQ(!problem.has_value(), c.taken) << line << ": " << problem.value_or("");
    if (problem) {
      EXPECT_NE(problem->find(c.problemPart), std::string::npos) << line << ": " << *problem;
    }
  }
}

// The -origins that an installer writes from its origins: taken exactly when the program takes the list.
TEST(OptionLine, TakesTheOriginListsThatTheProgramTakes) {
  for (const origincases::OriginCase& c : origincases::loadOriginCases()) {
    const std::optional<std::string> problem = setuphelper::optionLineProblem({"-origins=" + c.list});
    EXPECT_EQ(!problem.has_value(), c.accepted) << c.list << ": " << problem.value_or("");
    if (problem) {
      EXPECT_NE(problem->find("\"" + c.outcome + "\" is not an origin"), std::string::npos)
          << c.list << ": " << *problem;
    }
  }
}

}  // namespace
