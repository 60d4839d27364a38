#pragma once
// The parts of a JSON string that the body reader takes a byte at a time: a raw UTF-8 sequence and
// an escape. Each writes what it reads into the string's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace operations {

// How many bytes from the start hold only printable ASCII other than the quote and the backslash,
// and whole well-formed UTF-8 sequences: those pass into the text unchanged.
std::size_t plainRunLength(std::string_view bytes);

// A raw UTF-8 sequence, from its lead byte to its last. A well-formed one goes into the text
// whole; each byte of one that breaks off, and a byte that cannot lead one, becomes U+FFFD.
class Utf8Sequence {
 public:
  bool open() const { return missing_ > 0; }

  // Takes a byte from 0x80 on, or any byte while a sequence is open. False when the byte breaks
  // the open sequence off: it is not taken, and is to be read afresh.
  bool step(unsigned char byte, std::string& text);
  // The bytes end: each byte of the open sequence becomes U+FFFD.
  void breakOff(std::string& text);

 private:
  void begin(unsigned char lead, std::string& text);

  unsigned char bytes_[4] = {};
  std::size_t length_ = 0;
  std::size_t missing_ = 0;
  unsigned char nextLowest_ = 0x80;
  unsigned char nextHighest_ = 0xBF;
};

// Bytes read as a string's raw bytes are: each byte that is not part of a well-formed UTF-8
// sequence becomes U+FFFD, everything else stays. For a value that comes from elsewhere than a body
// (a lookup's query) to be the text a body with the same bytes gives.
std::string validUtf8(std::string_view bytes);

// An escape, from the byte after its backslash to its last, and the high surrogate of a \u escape
// while it waits for its low half in the escape right after. A pair goes into the text as one
// code point; a surrogate outside a pair becomes U+FFFD.
class StringEscape {
 public:
  // Whether a backslash began an escape that is not complete.
  bool open() const { return stage_ != Stage::none; }
  // Whether nothing is open and no high surrogate waits.
  bool idle() const { return stage_ == Stage::none && waitingHighSurrogate_ == 0; }

  // The backslash.
  void begin() { stage_ = Stage::backslash; }
  // Takes the next byte of the open escape; false when it cannot stand there.
  bool step(unsigned char byte, std::string& text);
  // Anything in the string other than an escape: a waiting high surrogate is left alone.
  void endPair(std::string& text);

 private:
  enum class Stage : std::uint8_t { none, backslash, hexDigits };

  void takeUnit(char32_t unit, std::string& text);

  Stage stage_ = Stage::none;
  std::size_t hexDigitsSeen_ = 0;
  char32_t unit_ = 0;
  char32_t waitingHighSurrogate_ = 0;  // 0 when none waits
};

}  // namespace operations
