#pragma once
// A till that knows it is retrying says so with an Idempotency-Key header: the same key with the same
// request gets the answer the journal holds, across restarts, instead of a second operation.
#include <optional>
#include <string>
#include <string_view>

#include "outcomes/fingerprint.hpp"
#include "outcomes/journal.hpp"

namespace outcomes {

// 1 to 255 visible ASCII characters.
bool isValidIdempotencyKey(std::string_view key);

// What a gated request whose key the journal knows gets.
enum class KnownKeyAnswer {
  replay,         // the stored answer, without calling the library
  running,        // 409: the operation is at the library now
  checkTerminal,  // 409: the program ended during it, or what the library did is not known
  otherRequest,   // 422: the key came with another route or body
  otherSecret,    // 422: the key's fingerprint was keyed with a secret this program no longer has
  unreadable,     // 503: the journal cannot be read yet, so whether it knows the key is not known
};
// The request (its route and body) matched against the fingerprint recorded with its key: keyed
// with this start's secret, or a plain SHA-256 in lines written before fingerprints were keyed.
// nullopt: the library was not called, and the request is served as a new operation.
std::optional<KnownKeyAnswer> answerForKnownKey(const KeyInJournal& known, const FingerprintSecret& secret,
                                                std::string_view operacion, std::string_view body);

}  // namespace outcomes
