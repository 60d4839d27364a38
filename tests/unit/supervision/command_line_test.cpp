#include "supervision/command_line.hpp"

#include <gtest/gtest.h>

namespace supervision {
namespace {

struct ArgumentsCase {
  const wchar_t* commandLine;
  const wchar_t* arguments;
};

class ArgumentsAfterProgramNameTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsAfterProgramNameTest, LeavesTheArgumentsAsWritten) {
  EXPECT_EQ(argumentsAfterProgramName(GetParam().commandLine), std::wstring_view(GetParam().arguments));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentsAfterProgramNameTest,
    ::testing::Values(ArgumentsCase{L"proxyzelka.exe -port 2704", L"-port 2704"},
                      ArgumentsCase{L"\"C:\\Program Files\\ZELKA\\proxyzelka.exe\" -ip \"a b\"", L"-ip \"a b\""},
                      // Quotes and backslashes after the name are the child's to read, untouched.
                      ArgumentsCase{L"p.exe  \t -ip \"say \\\"hi\\\"\" x\\\\\"", L"-ip \"say \\\"hi\\\"\" x\\\\\""},
                      ArgumentsCase{L"p.exe\t-port\t1 ", L"-port\t1 "},
                      // A quoted name ends at its closing quote, even with no blank after it, and a
                      // backslash before that quote escapes nothing.
                      ArgumentsCase{L"\"C:\\dir\\\"-port 1", L"-port 1"},
                      ArgumentsCase{L"\"a b\"c d", L"c d"},
                      // Inside an unquoted name, a quote is an ordinary character.
                      ArgumentsCase{L"a\"b c\" d", L"c\" d"},
                      ArgumentsCase{L"\"unterminated name -port 1", L""},
                      ArgumentsCase{L"proxyzelka.exe", L""},
                      ArgumentsCase{L"\"proxyzelka.exe\"   ", L""},
                      ArgumentsCase{L"", L""}));

struct SplitCase {
  const wchar_t* arguments;
  std::vector<std::wstring> split;
};

class SplitWindowsArgumentsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsArgumentsTest, ReadsTheArgumentsAsTheChildsParserDoes) {
  EXPECT_EQ(splitWindowsArguments(GetParam().arguments), GetParam().split);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitWindowsArgumentsTest,
    ::testing::Values(SplitCase{L"", {}}, SplitCase{L"  \t ", {}}, SplitCase{L"-port 2704", {L"-port", L"2704"}},
                      SplitCase{L"-reiniciar\t-ip  \"a b\" ", {L"-reiniciar", L"-ip", L"a b"}},
                      SplitCase{L"\"\"", {L""}}, SplitCase{L"a\"b c\"d", {L"ab cd"}},
                      // Backslashes: literal, unless a quote follows; then each pair is one, and an odd
                      // one makes the quote literal.
                      SplitCase{L"C:\\dir\\ x", {L"C:\\dir\\", L"x"}},
                      SplitCase{L"\"C:\\dir\\\\\" x", {L"C:\\dir\\", L"x"}},
                      SplitCase{L"say\\\"hi", {L"say\"hi"}}, SplitCase{L"a\\\\\\\"b", {L"a\\\"b"}},
                      SplitCase{L"\"a \"\"b\"", {L"a \"b"}}, SplitCase{L"\"unterminated x", {L"unterminated x"}}));

// What the supervising process reads back is what quoteWindowsArgument wrote for the child.
TEST(SplitWindowsArguments, ReadsBackEveryQuotedArgument) {
  const std::vector<std::string> arguments = {"-ip", "with blanks", "say \"hi\"", "ends in a backslash\\",
                                              "two\\\\\"quoted", "\ttab", "", "-reiniciar"};
  std::vector<std::wstring> expected;
  for (const std::string& argument : arguments) expected.emplace_back(argument.begin(), argument.end());
  const std::string line = buildWindowsCommandLine(arguments);
  EXPECT_EQ(splitWindowsArguments(std::wstring(line.begin(), line.end())), expected);
}

}  // namespace
}  // namespace supervision
