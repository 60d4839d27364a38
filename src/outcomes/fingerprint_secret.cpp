#include "outcomes/fingerprint_secret.hpp"

#include <algorithm>

#include "log/logger.hpp"

namespace outcomes {
namespace {

FingerprintSecret::Bytes bytesOf(std::string_view text) {
  FingerprintSecret::Bytes bytes;
  std::transform(text.begin(), text.end(), bytes.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
  return bytes;
}

// Keys recorded under another secret cannot be matched with their requests any more: they answer
// 422, never a new operation.
constexpr std::string_view kEarlierKeys = "Idempotency-Keys recorded under another secret answer 422";

void keepNew(SecretFile& file, const FingerprintSecret::Bytes& bytes, const FingerprintSecret& secret) {
  if (const failure::Result<void> made = file.create(bytes))
    logging::logger().stamped("%s made, secret %s: %s", kSecretFileName, secret.name(), kEarlierKeys);
  else
    logging::logger().stamped("%s cannot be made, secret %s serves until the program ends: %s: %s", kSecretFileName,
                              secret.name(), kEarlierKeys, made.failure().text);
}

}  // namespace

std::optional<FingerprintSecret> loadFingerprintSecret(SecretFile& file, const RandomSource& random, std::string& error) {
  const JournalFileText found = file.read();
  if (found.state == JournalFileText::State::read && found.text.size() == FingerprintSecret::kSize)
    return FingerprintSecret(bytesOf(found.text));
  FingerprintSecret::Bytes bytes;
  if (!random(bytes, error)) return std::nullopt;
  const FingerprintSecret secret(bytes);
  switch (found.state) {
    case JournalFileText::State::missing:
      keepNew(file, bytes, secret);
      break;
    case JournalFileText::State::read: {
      logging::logger().stamped("%s holds %d bytes, not a secret: it is made again", kSecretFileName,
                                static_cast<long long>(found.text.size()));
      if (const failure::Result<void> removed = file.remove())
        keepNew(file, bytes, secret);
      else
        logging::logger().stamped("%s cannot be removed, secret %s serves until the program ends: %s: %s",
                                  kSecretFileName, secret.name(), kEarlierKeys, removed.failure().text);
      break;
    }
    case JournalFileText::State::unreadable:
      // Whatever holds it may let go: the file is left as it is for the next start.
      logging::logger().stamped("%s cannot be read, secret %s serves until the program ends: %s: %s", kSecretFileName,
                                secret.name(), kEarlierKeys, found.error);
      break;
  }
  return secret;
}

}  // namespace outcomes
