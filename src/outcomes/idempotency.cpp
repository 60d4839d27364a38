#include "outcomes/idempotency.hpp"

#include <algorithm>

#include "outcomes/overloaded.hpp"

namespace outcomes {

bool isValidIdempotencyKey(std::string_view key) {
  return !key.empty() && key.size() <= 255 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '!' && c <= '~'; });
}

std::optional<KnownKeyAnswer> answerForKnownKey(const KeyInJournal& known, const FingerprintSecret& secret,
                                                std::string_view operacion, std::string_view body) {
  const KeyedOperation* operation = std::get_if<KeyedOperation>(&known);
  if (operation == nullptr) return KnownKeyAnswer::unreadable;
  // Whether the request is the same cannot be told: never a second operation for the key.
  if (!operation->secretName.empty() && operation->secretName != secret.name()) return KnownKeyAnswer::otherSecret;
  const std::string fingerprint = operation->secretName.empty() ? plainFingerprint(operacion, body)
                                                                 : secret.fingerprint(operacion, body);
  if (operation->huella != fingerprint) return KnownKeyAnswer::otherRequest;
  using Answer = std::optional<KnownKeyAnswer>;
  return std::visit(Overloaded{[](const KeyedOperation::Running&) -> Answer { return KnownKeyAnswer::running; },
                               [](const KeyedOperation::Answered&) -> Answer { return KnownKeyAnswer::replay; },
                               [](const KeyedOperation::NotCalled&) -> Answer { return std::nullopt; },
                               [](const KeyedOperation::Unknown&) -> Answer { return KnownKeyAnswer::checkTerminal; },
                               [](const KeyedOperation::Interrupted&) -> Answer {
                                 return KnownKeyAnswer::checkTerminal;
                               }},
                    operation->state);
}

}  // namespace outcomes
