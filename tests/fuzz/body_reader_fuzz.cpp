// Fuzz target of the request body reader. Besides crashes and undefined behaviour it checks that
// the outcome does not depend on how the body is cut into chunks, that accepted texts are valid
// UTF-8, and that the outcome agrees with Boost.JSON wherever Boost.JSON can judge the body.
#include <boost/json/src.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "operations/body_reader.hpp"

namespace {

using operations::BodyMembers;
using operations::BodyReader;
using Outcome = BodyReader::Outcome;

struct Read {
  Outcome outcome;
  BodyMembers members;
  bool operator==(const Read&) const = default;
};

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

Read readWhole(std::string_view body) {
  BodyReader reader;
  reader.feed(body);
  reader.finish();
  return {reader.outcome(), reader.takeMembers()};
}

Read readAt(std::string_view body, std::size_t cut) {
  BodyReader reader;
  reader.feed(body.substr(0, cut));
  reader.feed(body.substr(cut));
  reader.finish();
  return {reader.outcome(), reader.takeMembers()};
}

// Fed one byte at a time; decidedAfter is the number of bytes fed when the outcome was decided,
// or the body's size plus one if only its end decided.
Read readByteByByte(std::string_view body, std::size_t& decidedAfter) {
  BodyReader reader;
  decidedAfter = body.size() + 1;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (reader.feed(body.substr(i, 1)) != Outcome::needMore) {
      decidedAfter = i + 1;
      break;
    }
  }
  reader.finish();
  return {reader.outcome(), reader.takeMembers()};
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      lowest = lead == 0xE0 ? 0xA0 : 0x80;
      highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      lowest = lead == 0xF0 ? 0x90 : 0x80;
      highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? lowest : 0x80) || next > (k == 1 ? highest : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Boost.JSON refuses escaped surrogates outside a pair, so it reads a copy with every escaped
// surrogate turned into \uFFFD: the same grammar, and the same texts where nothing was turned.
bool hideEscapedSurrogates(std::string& body) {
  bool hidden = false;
  for (std::size_t i = 0; i + 6 <= body.size(); ++i) {
    if (body[i] != '\\' || body[i + 1] != 'u') continue;
    const std::string_view digits = std::string_view(body).substr(i + 2, 4);
    const bool surrogate =
        (digits[0] == 'd' || digits[0] == 'D') &&
        std::string_view("89abcdefABCDEF").find(digits[1]) != std::string_view::npos &&
        digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    if (surrogate) {
      body.replace(i + 2, 4, "FFFD");
      hidden = true;
    }
  }
  return hidden;
}

// Boost.JSON's value keeps only the last of two members of the same name, but a number (or true,
// false, object, array) in any of them refuses the body, so the refusal is judged on the events.
class MemberKindHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool hasRefusedMember() const { return refusedMember_; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return enter(); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return leave(); }
  bool on_array_begin(boost::system::error_code&) { return enter(); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return leave(); }
  bool on_key_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_key(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_double(double, boost::json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_bool(bool, boost::system::error_code&) { return scalar(); }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  bool enter() {
    scalar();
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  bool scalar() {
    if (depth_ == 1) refusedMember_ = true;
    return true;
  }

  int depth_ = 0;
  bool refusedMember_ = false;
};

bool hasRefusedMember(const std::string& body, const boost::json::parse_options& options) {
  boost::json::basic_parser<MemberKindHandler> parser(options);
  boost::system::error_code error;
  parser.write_some(false, body.data(), body.size(), error);
  return parser.handler().hasRefusedMember();
}

void compareWithBoost(std::string_view body, const Read& read, std::size_t decidedAfter) {
  std::string copy(body);
  const bool hidden = hideEscapedSurrogates(copy);
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code error;
  const std::size_t used = parser.write_some(copy.data(), copy.size(), error);
  if (!error && !parser.done()) parser.finish(error);
  if (error) {
    check(read.outcome == Outcome::refused, "accepted a body that Boost.JSON refuses");
    return;
  }
  const boost::json::value value = parser.release();
  const bool wanted = value.is_null() || (value.is_object() && !hasRefusedMember(copy, options));
  check(read.outcome == (wanted ? Outcome::accepted : Outcome::refused),
        "outcome differs from Boost.JSON");
  if (read.outcome != Outcome::accepted) return;
  // Boost.JSON also takes the white space after the value; the reader must not wait for it.
  check(decidedAfter <= used &&
            body.substr(decidedAfter, used - decidedAfter).find_first_not_of(" \t\r\n") ==
                std::string_view::npos,
        "accepted later than the end of the value");
  if (!value.is_object() || hidden) return;

  // Where the input strings are valid UTF-8 nothing is replaced, so the texts must be equal.
  BodyMembers expected;
  for (const auto& member : value.get_object()) {
    const std::string_view name = member.key();
    const std::string_view text =
        member.value().is_string() ? std::string_view(member.value().get_string()) : "";
    if (!isValidUtf8(name) || !isValidUtf8(text)) return;
    expected.insert_or_assign(std::string(name), std::string(text));
  }
  check(read.members == expected, "members differ from Boost.JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Read whole = readWhole(body);

  check(whole.outcome != Outcome::needMore, "undecided after the end of the body");
  if (whole.outcome == Outcome::refused) check(whole.members.empty(), "refused with members");
  for (const auto& [name, text] : whole.members) {
    check(isValidUtf8(name) && isValidUtf8(text), "accepted text is not valid UTF-8");
  }

  const std::size_t cut = size == 0 ? 0 : (data[0] * 251u + data[size - 1]) % (size + 1);
  check(readAt(body, cut) == whole, "outcome depends on where the body is cut");
  check(readAt(body, size / 2) == whole, "outcome depends on where the body is cut");
  std::size_t decidedAfter = 0;
  check(readByteByByte(body, decidedAfter) == whole, "outcome differs when fed byte by byte");

  compareWithBoost(body, whole, decidedAfter);
  return 0;
}
