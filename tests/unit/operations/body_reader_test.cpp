#include "operations/body_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "fake_exchange.hpp"

namespace {

using operations::BodyMembers;
using operations::BodyReader;
using Outcome = BodyReader::Outcome;
using namespace std::string_literals;

// U+FFFD REPLACEMENT CHARACTER
const std::string fffd = "\xEF\xBF\xBD";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Read {
  Outcome outcome;
  BodyMembers members;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& read, std::ostream* os) {
  *os << (read.outcome == Outcome::accepted  ? "accepted"
          : read.outcome == Outcome::refused ? "refused"
                                             : "needMore");
  for (const auto& [name, value] : read.members) *os << " [" << name << "]=[" << value << "]";
}

// Feeds body cut at the given offsets, then signals its end.
Read readInChunks(std::string_view body, const std::vector<std::size_t>& cuts) {
  BodyReader reader;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.feed(body.substr(from, cut - from));
    from = cut;
  }
  reader.feed(body.substr(from));
  reader.finish();
  return {reader.outcome(), reader.members()};
}

// How many bytes fed one at a time it takes to decide; npos if only the end of the body decides.
std::size_t bytesToDecide(std::string_view body) {
  BodyReader reader;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (reader.feed(body.substr(i, 1)) != Outcome::needMore) return i + 1;
  }
  return std::string_view::npos;
}

struct BodyCase {
  const char* label;
  std::string value;  // the first JSON value, or the whole body when refused
  Outcome outcome;
  BodyMembers members = {};
  std::string after = "";  // bytes that follow the first value
};

const std::vector<BodyCase> bodyCases = {
    // Accepted shapes.
    {"null", "null", Outcome::accepted},
    {"empty object", "{}", Outcome::accepted},
    {"white space around", " \t\r\n{ \t\r\n}", Outcome::accepted, {}, " \n"},
    {"payment",
     R"({"importe":"12.50","numero":"F-1"})",
     Outcome::accepted,
     {{"importe", "12.50"}, {"numero", "F-1"}}},
    {"spaced members",
     "{ \"a\" :\n\"1\" ,\t\"b\"\r: null }",
     Outcome::accepted,
     {{"a", "1"}, {"b", ""}}},
    {"empty name and value", R"({"":""})", Outcome::accepted, {{"", ""}}},
    {"last duplicate wins", R"({"a":"1","a":"2"})", Outcome::accepted, {{"a", "2"}}},
    {"null duplicate clears", R"({"a":"1","a":null})", Outcome::accepted, {{"a", ""}}},
    {"names keep their case",
     R"({"Importe":"1","importe":"2"})",
     Outcome::accepted,
     {{"Importe", "1"}, {"importe", "2"}}},
    {"escaped name", R"({"imp\u006Frte":"1"})", Outcome::accepted, {{"importe", "1"}}},
    // Bytes after the first value.
    {"garbage after object", R"({"a":"1"})", Outcome::accepted, {{"a", "1"}}, "}]x\x01\xFF"},
    {"second object ignored", R"({"a":"1"})", Outcome::accepted, {{"a", "1"}}, R"({"a":2})"},
    {"letters after null", "null", Outcome::accepted, {}, "x"},
    {"null then number", "null", Outcome::accepted, {}, "1"},
    // Escapes.
    {"simple escapes",
     R"({"a":"\"\\\/\b\f\n\r\t"})",
     Outcome::accepted,
     {{"a", "\"\\/\b\f\n\r\t"}}},
    {"escaped BMP characters",
     R"({"a":"\u00e9\u20AC\uFFFF"})",
     Outcome::accepted,
     {{"a", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"}}},
    {"escaped pair", R"({"a":"\ud83d\ude00"})", Outcome::accepted, {{"a", "\xF0\x9F\x98\x80"}}},
    {"lone high then letter", R"({"a":"\uD800x"})", Outcome::accepted, {{"a", fffd + "x"}}},
    {"lone high at string end", R"({"a":"\uDBFF"})", Outcome::accepted, {{"a", fffd}}},
    {"lone low", R"({"a":"x\uDC00"})", Outcome::accepted, {{"a", "x" + fffd}}},
    {"low before high", R"({"a":"\uDC00\uD800"})", Outcome::accepted, {{"a", repeat(fffd, 2)}}},
    {"high, then a pair",
     R"({"a":"\uD83D\uD83D\uDE00"})",
     Outcome::accepted,
     {{"a", fffd + "\xF0\x9F\x98\x80"}}},
    {"high before other escape", R"({"a":"\uD83D\n"})", Outcome::accepted, {{"a", fffd + "\n"}}},
    {"high before raw character",
     "{\"a\":\"\\uD83D\xC3\xA9\"}",
     Outcome::accepted,
     {{"a", fffd + "\xC3\xA9"}}},
    {"escaped NUL", R"({"a":"x\u0000y"})", Outcome::accepted, {{"a", "x\0y"s}}},
    // Raw bytes in strings.
    {"valid UTF-8",
     "{\"\xC3\xB1\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"}",
     Outcome::accepted,
     {{"\xC3\xB1", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"}}},
    {"stray continuation byte", "{\"a\":\"x\x80y\"}", Outcome::accepted, {{"a", "x" + fffd + "y"}}},
    {"bytes never in UTF-8",
     "{\"a\":\"\xC0\xC1\xF5\xFF\"}",
     Outcome::accepted,
     {{"a", repeat(fffd, 4)}}},
    {"overlong slash", "{\"a\":\"\xC0\xAF\"}", Outcome::accepted, {{"a", repeat(fffd, 2)}}},
    {"overlong three bytes",
     "{\"a\":\"\xE0\x80\xAF\"}",
     Outcome::accepted,
     {{"a", repeat(fffd, 3)}}},
    {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", Outcome::accepted, {{"a", repeat(fffd, 3)}}},
    {"above U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", Outcome::accepted, {{"a", repeat(fffd, 4)}}},
    {"sequence cut by quote", "{\"a\":\"\xE2\x82\"}", Outcome::accepted, {{"a", repeat(fffd, 2)}}},
    {"sequence cut by letter",
     "{\"a\":\"\xF0\x9F\x98x\"}",
     Outcome::accepted,
     {{"a", repeat(fffd, 3) + "x"}}},
    {"sequence cut by escape", "{\"a\":\"\xC3\\n\"}", Outcome::accepted, {{"a", fffd + "\n"}}},
    {"invalid byte in name", "{\"a\xFF\":\"1\"}", Outcome::accepted, {{"a" + fffd, "1"}}},
    {"highest code point",
     "{\"a\":\"\xF4\x8F\xBF\xBF\"}",
     Outcome::accepted,
     {{"a", "\xF4\x8F\xBF\xBF"}}},

    // Empty bodies.
    {"empty", "", Outcome::refused},
    {"white space only", " \t\r\n", Outcome::refused},
    // Values other than null or an object.
    {"array", R"(["a"])", Outcome::refused},
    {"empty array", "[]", Outcome::refused},
    {"string", R"("text")", Outcome::refused},
    {"number", "12", Outcome::refused},
    {"negative number", "-1", Outcome::refused},
    {"true", "true", Outcome::refused},
    {"false", "false", Outcome::refused},
    // Member values other than string or null.
    {"number member", R"({"importe":12.50})", Outcome::refused},
    {"true member", R"({"a":true})", Outcome::refused},
    {"false member", R"({"a":false})", Outcome::refused},
    {"object member", R"({"a":{}})", Outcome::refused},
    {"array member", R"({"a":[]})", Outcome::refused},
    {"unread member number", R"({"importe":"1","x":0})", Outcome::refused},
    {"number before its null duplicate", R"({"a":1,"a":null})", Outcome::refused},
    {"number after its text duplicate", R"({"a":"1","a":1})", Outcome::refused},
    // Syntax errors.
    {"byte-order mark", "\xEF\xBB\xBF{}", Outcome::refused},
    {"form feed before value", "\f{}", Outcome::refused},
    {"NUL before value", "\0{}"s, Outcome::refused},
    {"capital null", "Null", Outcome::refused},
    {"misspelt null", "nulL", Outcome::refused},
    {"misspelt member null", R"({"a":nil})", Outcome::refused},
    {"unquoted name", R"({a:"1"})", Outcome::refused},
    {"single quotes", R"({'a':'1'})", Outcome::refused},
    {"missing colon", R"({"a" "1"})", Outcome::refused},
    {"missing value", R"({"a":})", Outcome::refused},
    {"missing comma", R"({"a":"1" "b":"2"})", Outcome::refused},
    {"leading comma", R"({,"a":"1"})", Outcome::refused},
    {"double comma", R"({"a":"1",,"b":"2"})", Outcome::refused},
    {"trailing comma", R"({"a":"1",})", Outcome::refused},
    {"bad escape letter", R"({"a":"\x41"})", Outcome::refused},
    {"bad hex digit", R"({"a":"\u00G1"})", Outcome::refused},
    {"short unicode escape", R"({"a":"\u12"})", Outcome::refused},
    {"bad escape after high", R"({"a":"\uD800\q"})", Outcome::refused},
    {"raw tab in string", "{\"a\":\"x\ty\"}", Outcome::refused},
    {"raw line feed in name", "{\"a\nb\":\"1\"}", Outcome::refused},
    {"raw NUL in string", "{\"a\":\"x\0y\"}"s, Outcome::refused},
    // Cut short.
    {"open brace", "{", Outcome::refused},
    {"name cut", R"({"imp)", Outcome::refused},
    {"after name", R"({"a")", Outcome::refused},
    {"after colon", R"({"a":)", Outcome::refused},
    {"value cut", R"({"a":"1)", Outcome::refused},
    {"after value", R"({"a":"1")", Outcome::refused},
    {"after comma", R"({"a":"1",)", Outcome::refused},
    {"escape cut", R"({"a":"\)", Outcome::refused},
    {"unicode escape cut", R"({"a":"\u00)", Outcome::refused},
    {"null cut", "nul", Outcome::refused},
    {"member null cut", R"({"a":nu)", Outcome::refused},
};

// The whole body at once, cut into two chunks at every offset, and fed byte by byte: the same
// outcome and members each time.
TEST(BodyReader, OutcomeTable) {
  for (const BodyCase& c : bodyCases) {
    SCOPED_TRACE(c.label);
    const std::string body = c.value + c.after;
    const Read expected{c.outcome, c.members};
    EXPECT_EQ(readInChunks(body, {}), expected);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(readInChunks(body, {cut}), expected) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < body.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(readInChunks(body, everyByte), expected) << "byte by byte";
  }
}

TEST(BodyReader, AcceptsOnTheLastByteOfTheValue) {
  for (const BodyCase& c : bodyCases) {
    if (c.outcome != Outcome::accepted) continue;
    EXPECT_EQ(bytesToDecide(c.value + c.after), c.value.size()) << c.label;
  }
}

TEST(BodyReader, RefusesRightAfterTheFirstWrongByte) {
  // A number member refuses the body before the rest of the object arrives.
  EXPECT_EQ(bytesToDecide(R"({"a":1,"b":"2"})"), std::string_view(R"({"a":1)").size());
  EXPECT_EQ(bytesToDecide("\xEF\xBB\xBF{}"), 1u);
}

TEST(BodyReader, IgnoresBytesAfterTheDecision) {
  BodyReader reader;
  ASSERT_EQ(reader.feed(R"({"a":"1"})"), Outcome::accepted);
  EXPECT_EQ(reader.feed(R"(,"a":"2"})"), Outcome::accepted);
  EXPECT_EQ(reader.finish(), Outcome::accepted);
  EXPECT_EQ(reader.members(), (BodyMembers{{"a", "1"}}));
}

TEST(BodyReader, WaitsWhileTheValueIsOpen) {
  BodyReader reader;
  EXPECT_EQ(reader.feed(R"({"a":"1")"), Outcome::needMore);
  EXPECT_EQ(reader.feed(" "), Outcome::needMore);
  EXPECT_EQ(reader.feed("}"), Outcome::accepted);
}

// A value that ends exactly at the limit is read; one byte more is refused as soon as the limit is
// reached, without waiting for the rest.
TEST(BodyReader, SizeLimit) {
  const std::string_view head = R"({"a":")";
  const std::string_view tail = R"("})";
  const std::string fits = std::string(head) +
                           std::string(operations::maxBodyValueBytes - head.size() - tail.size(), 'x') +
                           std::string(tail);
  ASSERT_EQ(fits.size(), operations::maxBodyValueBytes);
  EXPECT_EQ(readInChunks(fits, {}),
            (Read{Outcome::accepted,
                  {{"a", fits.substr(head.size(), fits.size() - head.size() - tail.size())}}}));

  const std::string tooLong =
      std::string(head) + std::string(operations::maxBodyValueBytes - head.size() - tail.size() + 1, 'x') +
      std::string(tail);
  BodyReader reader;
  EXPECT_EQ(reader.feed(std::string_view(tooLong).substr(0, operations::maxBodyValueBytes - 1)),
            Outcome::needMore);
  EXPECT_EQ(reader.feed(std::string_view(tooLong).substr(operations::maxBodyValueBytes - 1, 1)),
            Outcome::refused);
  EXPECT_TRUE(reader.members().empty());

  EXPECT_EQ(readInChunks(tooLong, {4096, 65536}).outcome, Outcome::refused);
  EXPECT_EQ(readInChunks(std::string(operations::maxBodyValueBytes, ' ') + "{}", {}).outcome,
            Outcome::refused);
}

TEST(BodyReader, LongValueWithEscapesAndInvalidBytes) {
  // Every byte of a long run of invalid bytes becomes its own replacement character.
  const std::string invalid(100000, '\xFF');
  const std::string body = R"({"a":")" + invalid + R"(\u00e9"})";
  const Read read = readInChunks(body, {7, 50001});
  ASSERT_EQ(read.outcome, Outcome::accepted);
  EXPECT_EQ(read.members.at("a"), repeat(fffd, invalid.size()) + "\xC3\xA9");
}

TEST(ReadJsonBody, StopsReadingOnceTheObjectCloses) {
  fake::ScriptedRequest request({R"({"importe":)", R"("5"})", "never read"});
  EXPECT_EQ(operations::readJsonBody(request).body->members, (BodyMembers{{"importe", "5"}}));
  EXPECT_EQ(request.reads, 2);
}

TEST(ReadJsonBody, ReadsChunksLargerThanItsBuffer) {
  const std::string value(100000, 'v');
  fake::ScriptedRequest request({R"({"a":")" + value + R"("})"});
  EXPECT_EQ(operations::readJsonBody(request).body->members, (BodyMembers{{"a", value}}));
}

TEST(ReadJsonBody, KeepsTheBytesUpToTheEndOfTheValueHoweverTheyCame) {
  const std::string value = " \n{\"importe\": \"5\", \"numero\": \"\\u00e9\"}";
  for (const std::size_t piece : {1u, 3u, 7u, 1000u}) {
    fake::ScriptedRequest request(fake::pieces(value + "\r\n{\"more\": 1}", piece));
    const std::optional<operations::JsonBody> body = operations::readJsonBody(request).body;
    ASSERT_TRUE(body) << piece;
    EXPECT_EQ(body->bytes, value) << piece;
  }
}

// A refused body arrived as far as it was judged; a failed read never brought it whole.
TEST(ReadJsonBody, RefusesCutShortAndFailedBodies) {
  fake::ScriptedRequest empty;
  fake::ScriptedRequest cutShort({R"({"a":"1")"});
  fake::ScriptedRequest failed({R"({"a":"1")"});
  failed.failAtEnd = true;
  fake::ScriptedRequest numberMember({R"({"a":1})"});
  const struct {
    const char* name;
    fake::ScriptedRequest& request;
    bool arrivedWhole;
  } cases[] = {{"empty", empty, true}, {"cut short", cutShort, true}, {"failed", failed, false},
               {"number member", numberMember, true}};
  for (const auto& c : cases) {
    const operations::BodyReading reading = operations::readJsonBody(c.request);
    EXPECT_EQ(reading.body, std::nullopt) << c.name;
    EXPECT_EQ(reading.arrivedWhole, c.arrivedWhole) << c.name;
  }
}

// A client that closed before the body's declared end may pay again with another key: a value whole
// before the cut is no payment. Whether the body was cut is asked once the value is whole, and the
// body is not read further.
TEST(ReadJsonBody, RefusesAWholeValueWhoseBodyWasCutShortAfterIt) {
  for (const bool cut : {false, true}) {
    fake::ScriptedRequest request({R"({"a":"1"})", "never read"});
    request.cutShort = cut;
    const operations::BodyReading reading = operations::readJsonBody(request);
    EXPECT_EQ(reading.body.has_value(), !cut) << cut;
    EXPECT_EQ(reading.arrivedWhole, !cut) << cut;
    EXPECT_EQ(request.reads, 1) << cut;
    EXPECT_EQ(request.cutShortChecks, 1) << cut;
  }
  fake::ScriptedRequest refused({R"({"a":1})"});
  EXPECT_EQ(operations::readJsonBody(refused).body, std::nullopt);
  EXPECT_EQ(refused.cutShortChecks, 0);
}

}  // namespace
