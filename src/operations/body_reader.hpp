#pragma once
// Reads the JSON body of a gated operation as it arrives: only its first value counts, and the
// answer comes as soon as that value is complete, without waiting for further bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/exchange.hpp"
#include "operations/json_string.hpp"

namespace operations {

// A first value still open after this many body bytes is refused, so that one request cannot
// exhaust a 32-bit address space. White space before the value counts.
inline constexpr std::size_t maxBodyValueBytes = 1024 * 1024;

// Member name to member value, both UTF-8; a null value is the empty text.
using BodyMembers = std::map<std::string, std::string, std::less<>>;

// Accepted: null, or an object whose member values are all strings or null. Refused: anything
// else, including a syntax error, a leading byte-order mark and a value cut short. Inside strings
// escapes are resolved, an escaped surrogate outside a pair and each byte that is not part of a
// valid UTF-8 sequence become U+FFFD (one per byte), and a later duplicate name wins.
class BodyReader {
 public:
  enum class Outcome { needMore, accepted, refused };

  // Takes the next bytes of the body. Once the outcome is decided, further bytes change nothing.
  Outcome feed(std::string_view bytes);
  // The body has ended: a value not complete by now is refused.
  Outcome finish();

  Outcome outcome() const { return outcome_; }
  // Of an accepted body: how many of its bytes, from the first on, hold the value (white space
  // before it included).
  std::size_t valueLength() const { return valueLength_; }
  // The members of an accepted body; empty otherwise.
  const BodyMembers& members() const { return members_; }
  BodyMembers takeMembers() { return std::move(members_); }

 private:
  enum class Step : std::uint8_t {
    beforeValue,
    topNull,
    afterObjectOpen,
    beforeName,
    name,
    afterName,
    beforeMemberValue,
    memberValue,
    memberNull,
    afterMemberValue,
  };

  void take(unsigned char byte);
  // Returns false when the byte cannot stand in a string.
  bool takeStringByte(unsigned char byte);
  bool inPlainText() const;
  void endString();
  void accept();
  void refuse();

  Outcome outcome_ = Outcome::needMore;
  Step step_ = Step::beforeValue;
  std::size_t consumed_ = 0;
  std::size_t valueLength_ = 0;
  std::size_t nullLettersSeen_ = 0;

  std::string text_;  // the string being read
  std::string name_;  // the member name waiting for its value
  BodyMembers members_;

  // Inside the string being read.
  StringEscape escape_;
  Utf8Sequence sequence_;
};

// An accepted body: its members, and its bytes up to the end of its value, which tell a request sent
// again from another one.
struct JsonBody {
  BodyMembers members;
  std::string bytes;
};

// What reading a body came to.
struct BodyReading {
  std::optional<JsonBody> body;  // when accepted
  bool arrivedWhole = true;      // false: the read failed, or the client's sending ended before the body's end
};

// Feeds the body of r to a BodyReader until the outcome is decided, reading no further; a failed
// read refuses, and so does a body that the client cut short after its value (it may send the
// request again, with another key: acted on, this one would be a second payment). Neither of those
// arrived whole; a body the reader refused is judged as far as it arrived.
BodyReading readJsonBody(exchange::Request& r);

}  // namespace operations
