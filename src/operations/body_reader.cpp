#include "operations/body_reader.hpp"

#include <algorithm>
#include <array>

// Boost.JSON 1.81 refuses a lone escaped surrogate instead of giving U+FFFD and cannot replace
// invalid UTF-8 bytes, so the flat grammar accepted here has a reader of its own.

namespace operations {
namespace {

constexpr std::string_view nullLetters = "null";

bool isJsonWhiteSpace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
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
  if (escape_.open()) return escape_.step(byte, text_);
  // A sequence that breaks off leaves the byte to be read afresh.
  if (sequence_.open() && sequence_.step(byte, text_)) return true;
  if (byte == '\\') {
    escape_.begin();
    return true;
  }
  escape_.endPair(text_);
  if (byte == '"') {
    endString();
    return true;
  }
  if (byte < 0x20) return false;
  if (byte >= 0x80) return sequence_.step(byte, text_);
  text_ += static_cast<char>(byte);
  return true;
}

bool BodyReader::inPlainText() const {
  return (step_ == Step::name || step_ == Step::memberValue) && escape_.idle() && !sequence_.open();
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

BodyReading readJsonBody(exchange::Request& r) {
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
        return {std::nullopt, false};
    }
  }
  if (reader.outcome() != BodyReader::Outcome::accepted) return {std::nullopt, true};
  if (r.bodyCutShort()) return {std::nullopt, false};
  bytes.resize(reader.valueLength());
  return {JsonBody{reader.takeMembers(), std::move(bytes)}, true};
}

}  // namespace operations
