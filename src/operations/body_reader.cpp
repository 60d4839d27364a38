#include "operations/body_reader.hpp"

#include <algorithm>
#include <array>

#include "text/hex.hpp"
#include "text/utf.hpp"

// Boost.JSON 1.81 refuses a lone escaped surrogate instead of giving U+FFFD and cannot replace
// invalid UTF-8 bytes, so the flat grammar accepted here has a reader of its own.

namespace operations {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view nullLetters = "null";

bool isJsonWhiteSpace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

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

// Length of the longest start of bytes that holds only plain string bytes and whole well-formed
// UTF-8 sequences: those pass into the text unchanged.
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

}  // namespace

BodyReader::Outcome BodyReader::feed(std::string_view bytes) {
  if (outcome_ != Outcome::needMore) return outcome_;
  bytes = bytes.substr(0, maxBodyValueBytes - consumed_);
  const std::size_t fedBefore = consumed_;
  consumed_ += bytes.size();
  std::size_t at = 0;
  while (at < bytes.size() && outcome_ == Outcome::needMore) {
    if (inPlainText()) {
      const std::size_t run = plainRunLength(bytes.substr(at));
      text_.append(bytes.data() + at, run);
      at += run;
      if (at == bytes.size()) break;
    }
    take(static_cast<unsigned char>(bytes[at++]));
  }
  if (outcome_ == Outcome::accepted) valueLength_ = fedBefore + at;
  if (outcome_ == Outcome::needMore && consumed_ == maxBodyValueBytes) refuse();
  return outcome_;
}

BodyReader::Outcome BodyReader::finish() {
  if (outcome_ == Outcome::needMore) refuse();
  return outcome_;
}

void BodyReader::take(unsigned char byte) {
  switch (step_) {
    case Step::beforeValue:
      if (isJsonWhiteSpace(byte)) return;
      if (byte == '{') {
        step_ = Step::afterObjectOpen;
      } else if (byte == 'n') {
        step_ = Step::topNull;
        nullLettersSeen_ = 1;
      } else {
        // Anything else is a syntax error or a value other than an object or null.
        refuse();
      }
      return;
    case Step::topNull:
    case Step::memberNull:
      if (byte != static_cast<unsigned char>(nullLetters[nullLettersSeen_])) return refuse();
      if (++nullLettersSeen_ < nullLetters.size()) return;
      if (step_ == Step::topNull) return accept();
      members_.insert_or_assign(std::move(name_), std::string());
      name_.clear();
      step_ = Step::afterMemberValue;
      return;
    case Step::afterObjectOpen:
      if (isJsonWhiteSpace(byte)) return;
      if (byte == '}') return accept();
      if (byte != '"') return refuse();
      step_ = Step::name;
      return;
    case Step::beforeName:
      if (isJsonWhiteSpace(byte)) return;
      if (byte != '"') return refuse();
      step_ = Step::name;
      return;
    case Step::name:
    case Step::memberValue:
      if (!takeStringByte(byte)) refuse();
      return;
    case Step::afterName:
      if (isJsonWhiteSpace(byte)) return;
      if (byte != ':') return refuse();
      step_ = Step::beforeMemberValue;
      return;
    case Step::beforeMemberValue:
      if (isJsonWhiteSpace(byte)) return;
      if (byte == '"') {
        step_ = Step::memberValue;
      } else if (byte == 'n') {
        step_ = Step::memberNull;
        nullLettersSeen_ = 1;
      } else {
        // A number, true, false, an object, an array or no value at all.
        refuse();
      }
      return;
    case Step::afterMemberValue:
      if (isJsonWhiteSpace(byte)) return;
      if (byte == ',') {
        step_ = Step::beforeName;
      } else if (byte == '}') {
        accept();
      } else {
        refuse();
      }
      return;
  }
}

bool BodyReader::takeStringByte(unsigned char byte) {
  if (escape_ != Escape::none) return takeEscapeByte(byte);

  if (sequenceMissing_ > 0) {
    if (byte >= nextLowest_ && byte <= nextHighest_) {
      sequence_[sequenceLength_++] = byte;
      nextLowest_ = 0x80;
      nextHighest_ = 0xBF;
      if (--sequenceMissing_ == 0) {
        text_.append(reinterpret_cast<const char*>(sequence_), sequenceLength_);
        sequenceLength_ = 0;
      }
      return true;
    }
    // The sequence broke off: its bytes are invalid, and this byte starts afresh.
    flushInvalidUtf8();
  }
  if (byte != '\\') flushLoneHighSurrogate();

  if (byte == '"') {
    endString();
    return true;
  }
  if (byte == '\\') {
    escape_ = Escape::backslash;
    return true;
  }
  if (byte < 0x20) return false;
  if (byte < 0x80) {
    text_ += static_cast<char>(byte);
    return true;
  }
  const SequenceShape shape = sequenceShape(byte);
  if (shape.missing == 0) {
    text_ += replacementCharacter;
    return true;
  }
  sequence_[0] = byte;
  sequenceLength_ = 1;
  sequenceMissing_ = shape.missing;
  nextLowest_ = shape.secondLowest;
  nextHighest_ = shape.secondHighest;
  return true;
}

bool BodyReader::takeEscapeByte(unsigned char byte) {
  if (escape_ == Escape::hexDigits) {
    const int digit = text::hexDigitValue(static_cast<char>(byte));
    if (digit < 0) return false;
    escapedUnit_ = (escapedUnit_ << 4) | static_cast<char32_t>(digit);
    if (++hexDigitsSeen_ == 4) {
      escape_ = Escape::none;
      takeEscapedUnit(escapedUnit_);
    }
    return true;
  }
  if (byte == 'u') {
    escape_ = Escape::hexDigits;
    hexDigitsSeen_ = 0;
    escapedUnit_ = 0;
    return true;
  }
  flushLoneHighSurrogate();
  escape_ = Escape::none;
  switch (byte) {
    case '"':
      text_ += '"';
      return true;
    case '\\':
      text_ += '\\';
      return true;
    case '/':
      text_ += '/';
      return true;
    case 'b':
      text_ += '\b';
      return true;
    case 'f':
      text_ += '\f';
      return true;
    case 'n':
      text_ += '\n';
      return true;
    case 'r':
      text_ += '\r';
      return true;
    case 't':
      text_ += '\t';
      return true;
    default:
      return false;
  }
}

void BodyReader::takeEscapedUnit(char32_t unit) {
  if (pendingHighSurrogate_ != 0) {
    if (text::isLowSurrogate(unit)) {
      text::appendUtf8(text_, text::fromSurrogatePair(pendingHighSurrogate_, unit));
      pendingHighSurrogate_ = 0;
      return;
    }
    flushLoneHighSurrogate();
  }
  if (text::isHighSurrogate(unit)) {
    pendingHighSurrogate_ = unit;
  } else if (text::isLowSurrogate(unit)) {
    text_ += replacementCharacter;
  } else {
    text::appendUtf8(text_, unit);
  }
}

void BodyReader::flushInvalidUtf8() {
  for (std::size_t i = 0; i < sequenceLength_; ++i) text_ += replacementCharacter;
  sequenceLength_ = 0;
  sequenceMissing_ = 0;
  nextLowest_ = 0x80;
  nextHighest_ = 0xBF;
}

void BodyReader::flushLoneHighSurrogate() {
  if (pendingHighSurrogate_ == 0) return;
  text_ += replacementCharacter;
  pendingHighSurrogate_ = 0;
}

bool BodyReader::inPlainText() const {
  return (step_ == Step::name || step_ == Step::memberValue) && escape_ == Escape::none &&
         sequenceMissing_ == 0 && pendingHighSurrogate_ == 0;
}

void BodyReader::endString() {
  if (step_ == Step::name) {
    name_ = std::move(text_);
    step_ = Step::afterName;
  } else {
    members_.insert_or_assign(std::move(name_), std::move(text_));
    name_.clear();
    step_ = Step::afterMemberValue;
  }
  text_.clear();
}

void BodyReader::accept() { outcome_ = Outcome::accepted; }

void BodyReader::refuse() {
  outcome_ = Outcome::refused;
  members_.clear();
  name_.clear();
  text_.clear();
  text_.shrink_to_fit();
}

std::optional<JsonBody> readJsonBody(exchange::Request& r) {
  std::array<char, 16 * 1024> chunk;
  BodyReader reader;
  std::string bytes;
  while (reader.outcome() == BodyReader::Outcome::needMore) {
    const exchange::BodyRead read = r.readBody(chunk.data(), chunk.size());
    switch (read.state) {
      case exchange::BodyRead::State::data:
        bytes.append(chunk.data(), std::min(read.size, maxBodyValueBytes - bytes.size()));
        reader.feed(std::string_view(chunk.data(), read.size));
        break;
      case exchange::BodyRead::State::end:
        reader.finish();
        break;
      case exchange::BodyRead::State::failed:
        return std::nullopt;
    }
  }
  if (reader.outcome() != BodyReader::Outcome::accepted) return std::nullopt;
  bytes.resize(reader.valueLength());
  return JsonBody{reader.takeMembers(), std::move(bytes)};
}

}  // namespace operations
