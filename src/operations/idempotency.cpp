/*
 * Decides what a request with an already used Idempotency-Key gets, and rebuilds the earlier
 * answer when it is to be replayed. The functions keep no state: the verdict follows from the
 * recorded operation and the new request's fingerprint alone.
 */
#include "operations/idempotency.hpp"

#include <algorithm>
#include <vector>

#include "operations/result_body.hpp"

namespace operations {
namespace {

// The UTF-16 units of UTF-8 text that the journal wrote (Boost.JSON has checked it on reading).
std::vector<std::uint16_t> utf16Units(std::string_view text) {
  std::vector<std::uint16_t> units;
  // UTF-16 never needs more units than UTF-8 needs bytes, so this one reservation is enough.
  units.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // For C3 B3 the length is 2 and c starts as 3; the loop below makes it (3 << 6) | 0x33 = 0xF3.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    if (c < 0x10000) {
      units.push_back(static_cast<std::uint16_t>(c));
    } else {
      // Above 0xFFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, which gives D83D and DE00.
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

}  // namespace

bool isValidIdempotencyKey(std::string_view key) {
  // Bytes from 0x80 up fail whether char is signed or not.
  return !key.empty() && key.size() <= 255 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '!' && c <= '~'; });
}

KnownKeyAnswer answerForKnownKey(const KeyedOperation& known, std::string_view fingerprint) {
  if (known.state == KeyedOperation::State::unreadable) return KnownKeyAnswer::unreadable;
  // Compared before the state, so a key reused for a different request never gets the other one's
  // answer.
  if (known.huella != fingerprint) return KnownKeyAnswer::otherRequest;
  switch (known.state) {
    case KeyedOperation::State::running: return KnownKeyAnswer::running;
    case KeyedOperation::State::answered: return KnownKeyAnswer::replay;
    case KeyedOperation::State::notCalled: return KnownKeyAnswer::newOperation;
    case KeyedOperation::State::unknown:
    case KeyedOperation::State::interrupted: return KnownKeyAnswer::checkTerminal;
    case KeyedOperation::State::unreadable: return KnownKeyAnswer::unreadable;
  }
  // Reached only by a value outside the enumerators.
  return KnownKeyAnswer::checkTerminal;
}

std::string storedAnswerBody(const KeyedOperation& known) {
  // A start call's integer is answered as bare decimal; a result text goes through the same
  // resultBody as a fresh one.
  if (known.retorno) return std::to_string(*known.retorno);
  const std::vector<std::uint16_t> units = utf16Units(known.resultado);
  return resultBody(units.data(), units.size());
}

}  // namespace operations
