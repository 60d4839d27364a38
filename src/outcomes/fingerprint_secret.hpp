#pragma once
// The secret the fingerprints are keyed with lives in a file beside the journal, made at the first
// start and read at each start: keys recorded before a restart still match their requests after it.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outcomes/fingerprint.hpp"
#include "outcomes/fingerprint_secret_file.hpp"

namespace outcomes {

inline constexpr std::string_view kSecretFileName = "operaciones.secreto";

// The system's random source, or a test's.
using RandomSource = std::function<bool(std::span<std::uint8_t> bytes, std::string& error)>;

// This start's secret: the file's. A file that is missing, or does not hold a secret (cut short by
// a power cut while it was made), gets a new one; a file that cannot be read, or a new one that
// cannot be written, leaves a new secret for this run alone. Each new secret is logged (its name,
// never its bytes): keys recorded under another answer 422. nullopt, with the reason, only when the
// random source fails.
std::optional<FingerprintSecret> loadFingerprintSecret(SecretFile& file, const RandomSource& random, std::string& error);

}  // namespace outcomes
