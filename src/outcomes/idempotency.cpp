#include "outcomes/idempotency.hpp"

#include <algorithm>

namespace outcomes {

bool isValidIdempotencyKey(std::string_view key) {
  return !key.empty() && key.size() <= 255 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '!' && c <= '~'; });
}

KnownKeyAnswer answerForKnownKey(const KeyedOperation& known, std::string_view fingerprint) {
  if (known.state == KeyedOperation::State::unreadable) return KnownKeyAnswer::unreadable;
  if (known.huella != fingerprint) return KnownKeyAnswer::otherRequest;
  switch (known.state) {
    case KeyedOperation::State::running: return KnownKeyAnswer::running;
    case KeyedOperation::State::answered: return KnownKeyAnswer::replay;
    case KeyedOperation::State::notCalled: return KnownKeyAnswer::newOperation;
    case KeyedOperation::State::unknown:
    case KeyedOperation::State::interrupted: return KnownKeyAnswer::checkTerminal;
    case KeyedOperation::State::unreadable: return KnownKeyAnswer::unreadable;
  }
  return KnownKeyAnswer::checkTerminal;
}

}  // namespace outcomes
