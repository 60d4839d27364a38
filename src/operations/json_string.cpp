#include "operations/json_string.hpp"

#include "text/hex.hpp"
#include "text/utf.hpp"

namespace operations {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Printable ASCII other than the quote and the backslash stands for itself in a string.
bool isPlainStringByte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// What a lead byte of well-formed UTF-8 asks of the bytes after it: no overlong forms, no
// surrogates, nothing above U+10FFFF. missing is 0 for a byte that cannot lead a sequence.
struct SequenceShape {
  std::size_t missing = 0;
  unsigned char secondLowest = 0x80;
  unsigned char secondHighest = 0xBF;
};

SequenceShape sequenceShape(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1};
  if (lead == 0xE0) return {2, 0xA0};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2};
  if (lead == 0xF0) return {3, 0x90};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {3};
  return {};
}

}  // namespace

std::size_t plainRunLength(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (isPlainStringByte(data[at])) {
      ++at;
      continue;
    }
    const SequenceShape shape = sequenceShape(data[at]);
    if (shape.missing == 0 || bytes.size() - at <= shape.missing) break;
    if (data[at + 1] < shape.secondLowest || data[at + 1] > shape.secondHighest) break;
    bool whole = true;
    for (std::size_t k = 2; k <= shape.missing; ++k) whole = whole && (data[at + k] & 0xC0) == 0x80;
    if (!whole) break;
    at += shape.missing + 1;
  }
  return at;
}

bool Utf8Sequence::step(unsigned char byte, std::string& text) {
  if (!open()) {
    begin(byte, text);
    return true;
  }
  if (byte < nextLowest_ || byte > nextHighest_) {
    breakOff(text);
    return false;
  }
  bytes_[length_++] = byte;
  nextLowest_ = 0x80;
  nextHighest_ = 0xBF;
  if (--missing_ == 0) {
    text.append(reinterpret_cast<const char*>(bytes_), length_);
    length_ = 0;
  }
  return true;
}

void Utf8Sequence::breakOff(std::string& text) {
  for (std::size_t i = 0; i < length_; ++i) text += replacementCharacter;
  length_ = 0;
  missing_ = 0;
  nextLowest_ = 0x80;
  nextHighest_ = 0xBF;
}

void Utf8Sequence::begin(unsigned char lead, std::string& text) {
  const SequenceShape shape = sequenceShape(lead);
  if (shape.missing == 0) {
    text += replacementCharacter;
    return;
  }
  bytes_[0] = lead;
  length_ = 1;
  missing_ = shape.missing;
  nextLowest_ = shape.secondLowest;
  nextHighest_ = shape.secondHighest;
}

std::string validUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  Utf8Sequence sequence;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (sequence.open() && sequence.step(byte, text)) continue;
    if (byte < 0x80)
      text += c;
    else
      sequence.step(byte, text);
  }
  sequence.breakOff(text);
  return text;
}

bool StringEscape::step(unsigned char byte, std::string& text) {
  if (stage_ == Stage::hexDigits) {
    const int digit = text::hexDigitValue(static_cast<char>(byte));
    if (digit < 0) return false;
    unit_ = (unit_ << 4) | static_cast<char32_t>(digit);
    if (++hexDigitsSeen_ == 4) {
      stage_ = Stage::none;
      takeUnit(unit_, text);
    }
    return true;
  }
  if (byte == 'u') {
    stage_ = Stage::hexDigits;
    hexDigitsSeen_ = 0;
    unit_ = 0;
    return true;
  }
  endPair(text);
  stage_ = Stage::none;
  switch (byte) {
    case '"':
      text += '"';
      return true;
    case '\\':
      text += '\\';
      return true;
    case '/':
      text += '/';
      return true;
    case 'b':
      text += '\b';
      return true;
    case 'f':
      text += '\f';
      return true;
    case 'n':
      text += '\n';
      return true;
    case 'r':
      text += '\r';
      return true;
    case 't':
      text += '\t';
      return true;
    default:
      return false;
  }
}

void StringEscape::endPair(std::string& text) {
  if (waitingHighSurrogate_ == 0) return;
  text += replacementCharacter;
  waitingHighSurrogate_ = 0;
}

void StringEscape::takeUnit(char32_t unit, std::string& text) {
  if (waitingHighSurrogate_ != 0 && text::isLowSurrogate(unit)) {
    text::appendUtf8(text, text::fromSurrogatePair(waitingHighSurrogate_, unit));
    waitingHighSurrogate_ = 0;
    return;
  }
  endPair(text);
  if (text::isHighSurrogate(unit)) {
    waitingHighSurrogate_ = unit;
  } else if (text::isLowSurrogate(unit)) {
    text += replacementCharacter;
  } else {
    text::appendUtf8(text, unit);
  }
}

}  // namespace operations
