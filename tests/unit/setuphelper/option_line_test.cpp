#include "setuphelper/option_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

struct OriginListCase {
  std::string typed;
  std::string list;     // as the start at log-on gets it
  std::string refused;  // the entry named; empty: the program takes the list
};

// Lists as a technician types them into the setup program, and the entry it names for each refusal.
const OriginListCase kOriginLists[] = {
    {"", "", ""},
    {"*", "*", ""},
    {"https://pos.example.com, http://localhost:8080", "https://pos.example.com,http://localhost:8080", ""},
    {"null,http://[::1]:8080,HTTPS://POS.example.com/", "null,http://[::1]:8080,HTTPS://POS.example.com/", ""},
    {"https://pos.example.com,pos.example.com", "", "pos.example.com"},
    {"https://pos.example.com/caja", "", "https://pos.example.com/caja"},
    {"*,https://pos.example.com", "", "*"},
    {"https://pos.example.com,*", "", "*"},
    {"https://", "", "https://"},
    {"https://pos.example.com:80a", "", "https://pos.example.com:80a"},
    {"1https://pos.example.com", "", "1https://pos.example.com"},
    {"https://user@pos.example.com", "", "https://user@pos.example.com"},
    {"https://[::1", "", "https://[::1"},
    {"https://[]:8080", "", "https://[]:8080"},
};

TEST(OriginList, NamesTheFirstEntryThatTheProgramRefuses) {
  for (const OriginListCase& c : kOriginLists) {
    const std::string list = setuphelper::withoutBlanks(c.typed);
    const std::optional<std::string> refused = setuphelper::entryNotAnOrigin(list);
    EXPECT_EQ(refused.value_or(""), c.refused) << c.typed;
    if (!refused) {
      EXPECT_EQ(list, c.list) << c.typed;
      EXPECT_EQ(setuphelper::optionLineProblem({"-origins=" + list}), std::nullopt) << c.typed;
    }
  }
}

}  // namespace
