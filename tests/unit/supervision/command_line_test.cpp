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

}  // namespace
}  // namespace supervision
