// The request fingerprint: HMAC-SHA-256 keyed with the program's secret, so that a fingerprint that
// is seen (a journal line copied off the till) cannot be checked against guesses of the signing key.
#include "outcomes/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/hex.hpp"

namespace {

std::string hexOf(const std::array<std::uint8_t, 32>& digest) {
  std::string hex;
  text::appendHex(hex, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return hex;
}

outcomes::FingerprintSecret secretOf(std::uint8_t fill) {
  outcomes::FingerprintSecret::Bytes bytes;
  bytes.fill(fill);
  return outcomes::FingerprintSecret(bytes);
}

// RFC 4231, test cases 1 and 2.
TEST(FingerprintTest, HmacSha256GivesTheKnownDigests) {
  const std::vector<std::uint8_t> key20(20, 0x0b);
  EXPECT_EQ(hexOf(outcomes::hmacSha256(key20, "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  const std::string jefe = "Jefe";
  EXPECT_EQ(hexOf(outcomes::hmacSha256(std::span(reinterpret_cast<const std::uint8_t*>(jefe.data()), jefe.size()),
                                       "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(FingerprintTest, AFingerprintIsTheHmacOfRouteLineEndAndBodyKeyedWithTheSecret) {
  outcomes::FingerprintSecret::Bytes ones;
  ones.fill(1);
  const outcomes::FingerprintSecret secret(ones);
  const std::string init = R"({"comercio":"1","firma":"abc"})";
  const std::string fingerprint = secret.fingerprint("Init", init);
  EXPECT_EQ(fingerprint, hexOf(outcomes::hmacSha256(ones, "Init\n" + init)));
  EXPECT_NE(fingerprint, secretOf(2).fingerprint("Init", init)) << "another secret, another fingerprint";
  EXPECT_NE(fingerprint, outcomes::plainFingerprint("Init", init)) << "not the plain SHA-256 anyone can make";
  EXPECT_NE(fingerprint, secret.fingerprint("Init", R"({"comercio":"1","firma":"abd"})"));
  EXPECT_NE(fingerprint, secret.fingerprint("Pago", init));
}

// The name recorded beside each fingerprint: the first 8 hexadecimal digits of the secret's SHA-256
// (that of 32 zero bytes is 66687aad...).
TEST(FingerprintTest, TheSecretsNameIsTheStartOfItsSha256) {
  EXPECT_EQ(secretOf(0).name(), "66687aad");
  EXPECT_NE(secretOf(1).name(), secretOf(0).name());
}

TEST(FingerprintTest, RandomBytesDifferFromOneCallToTheNext) {
  outcomes::FingerprintSecret::Bytes first{};
  outcomes::FingerprintSecret::Bytes second{};
  std::string error;
  ASSERT_TRUE(outcomes::randomBytes(first, error)) << error;
  ASSERT_TRUE(outcomes::randomBytes(second, error)) << error;
  EXPECT_NE(first, second);
}

}  // namespace
