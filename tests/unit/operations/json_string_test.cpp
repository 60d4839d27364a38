#include "operations/json_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using operations::StringEscape;
using operations::Utf8Sequence;

// U+FFFD REPLACEMENT CHARACTER
const std::string fffd = "\xEF\xBF\xBD";

struct SequenceRead {
  std::string text;
  std::size_t taken;  // bytes taken before one broke the sequence off
  bool open;
};

// Feeds bytes to one sequence until a byte breaks it off.
SequenceRead readSequence(std::string_view bytes) {
  Utf8Sequence sequence;
  SequenceRead read{"", 0, false};
  while (read.taken < bytes.size() && sequence.step(static_cast<unsigned char>(bytes[read.taken]), read.text))
    ++read.taken;
  read.open = sequence.open();
  return read;
}

TEST(Utf8Sequence, PassesWellFormedSequencesWholeAndReplacesEachByteOfOthers) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
    std::size_t taken;
    bool open;
  } cases[] = {
      {"two bytes", "\xC3\xA9", "\xC3\xA9", 2, false},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC", 3, false},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 4, false},
      {"not yet complete", "\xF0\x9F\x98", "", 3, true},
      {"stray continuation byte", "\x80", fffd, 1, false},
      {"byte never in UTF-8", "\xFF", fffd, 1, false},
      {"overlong lead", "\xC0\xAF", fffd + fffd, 2, false},
      {"overlong three bytes", "\xE0\x80", fffd, 1, false},
      {"encoded surrogate", "\xED\xA0", fffd, 1, false},
      {"above U+10FFFF", "\xF4\x90", fffd, 1, false},
      {"cut by a letter", "\xF0\x9F\x98x", fffd + fffd + fffd, 3, false},
      {"cut by a new lead", "\xE2\xC3\xA9", fffd, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SequenceRead read = readSequence(c.bytes);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.taken, c.taken);
    EXPECT_EQ(read.open, c.open);
  }
}

TEST(Utf8Sequence, StartsAfreshAfterBreakingOff) {
  Utf8Sequence sequence;
  std::string text;
  ASSERT_TRUE(sequence.step(0xE2, text));
  ASSERT_FALSE(sequence.step(0xC3, text));
  EXPECT_FALSE(sequence.open());
  EXPECT_TRUE(sequence.step(0xC3, text));
  EXPECT_TRUE(sequence.step(0xA9, text));
  EXPECT_EQ(text, fffd + "\xC3\xA9");
}

struct EscapeRead {
  std::string text;
  bool refused;
};

// Reads a run of escapes as the body reader does, then the end of the string.
EscapeRead readEscapes(std::string_view escapes) {
  StringEscape escape;
  EscapeRead read{"", false};
  for (char byte : escapes) {
    if (!escape.open() && byte == '\\') {
      escape.begin();
    } else if (!escape.step(static_cast<unsigned char>(byte), read.text)) {
      read.refused = true;
      return read;
    }
  }
  escape.endPair(read.text);
  return read;
}

TEST(ValidUtf8, ReplacesEachByteOutsideAWellFormedSequenceAndKeepsTheRest) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  } const cases[] = {
      {"ASCII with quote, backslash and controls", "a\"\\\t\x01", "a\"\\\t\x01"},
      {"well-formed sequences", "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "FA\xD1-7", "FA" + fffd + "-7"},
      {"a sequence cut by the end", "F\xE2\x82", "F" + fffd + fffd},
      {"a sequence cut by a letter", "\xE2\x82x", fffd + fffd + "x"},
      {"a sequence cut by a new lead", "\xE2\xC3\xB1", fffd + "\xC3\xB1"},
      {"bytes never in UTF-8", "\xC0\xFF", fffd + fffd},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(operations::validUtf8(c.bytes), c.text) << c.label;
}

TEST(StringEscape, ResolvesEscapesAndReplacesSurrogatesOutsideAPair) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u00e9\u20AC\uFFFF)", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      {R"(\u0000)", std::string(1, '\0')},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\uDBFF)", fffd},
      {R"(\uDC00)", fffd},
      {R"(\uDC00\uD800)", fffd + fffd},
      {R"(\uD83D\uD83D\uDE00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\uD83D\n)", fffd + "\n"},
  };
  for (const auto& [escapes, text] : cases) {
    SCOPED_TRACE(escapes);
    const EscapeRead read = readEscapes(escapes);
    EXPECT_FALSE(read.refused);
    EXPECT_EQ(read.text, text);
  }
}

TEST(StringEscape, RefusesBytesThatCannotStandInAnEscape) {
  for (const char* escapes : {R"(\x)", R"(\U0041)", R"(\u00G1)", R"(\u12")", R"(\uD800\q)"}) {
    EXPECT_TRUE(readEscapes(escapes).refused) << escapes;
  }
}

TEST(StringEscape, AHighSurrogateWaitsForTheNextEscape) {
  StringEscape escape;
  std::string text;
  EXPECT_TRUE(escape.idle());
  escape.begin();
  for (char byte : std::string_view("uD83D")) {
    EXPECT_TRUE(escape.open());
    ASSERT_TRUE(escape.step(static_cast<unsigned char>(byte), text));
  }
  EXPECT_FALSE(escape.open());
  EXPECT_FALSE(escape.idle());
  EXPECT_EQ(text, "");
  escape.endPair(text);
  EXPECT_TRUE(escape.idle());
  EXPECT_EQ(text, fffd);
}

}  // namespace
