// The fingerprint secret at start-up: the file's when it holds one, else a new one, kept in the file
// when that can be, and logged by its name, never its bytes.
#include "outcomes/fingerprint_secret.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "captured_log.hpp"
#include "log/logger.hpp"
#include "text/hex.hpp"

namespace {

using State = outcomes::JournalFileText::State;

// The secret's file in memory: absent, or its bytes; reading it, making it or removing it can fail.
class MemorySecretFile final : public outcomes::SecretFile {
 public:
  outcomes::JournalFileText read() override {
    if (unreadable) return {State::unreadable, {}, *unreadable};
    if (!bytes) return {};
    return {State::read, *bytes, {}};
  }
  failure::Result<void> create(std::span<const std::uint8_t> made) override {
    if (bytes) return failure::Failure{0, "File exists"};
    if (createFails) return failure::Failure{0, "Access is denied."};
    bytes = std::string(made.begin(), made.end());
    return {};
  }
  failure::Result<void> remove() override {
    if (removeFails)
      return failure::Failure{0,
                              "The process cannot access the file because it is being used by another process."};
    bytes.reset();
    return {};
  }

  std::optional<std::string> bytes;
  std::optional<std::string> unreadable;
  bool createFails = false;
  bool removeFails = false;
};

constexpr std::uint8_t kRandomByte = 0x5a;
constexpr std::uint8_t kFileByte = 0x11;

std::string secretBytes(std::uint8_t fill) { return std::string(outcomes::FingerprintSecret::kSize, static_cast<char>(fill)); }

std::string nameOf(std::uint8_t fill) {
  outcomes::FingerprintSecret::Bytes bytes;
  bytes.fill(fill);
  return outcomes::FingerprintSecret(bytes).name();
}

bool fillWithRandomByte(std::span<std::uint8_t> bytes, std::string&) {
  std::fill(bytes.begin(), bytes.end(), kRandomByte);
  return true;
}

class FingerprintSecretTest : public testing::Test {
 protected:
  void SetUp() override { logging::logger().setSink(std::make_unique<testlog::TextSink>(log_)); }
  void TearDown() override { logging::logger().setSink(std::make_unique<logging::StderrSink>()); }

  std::string log_;
};

TEST_F(FingerprintSecretTest, TheFilesSecretOrANewOneKeptWhereItCanBe) {
  struct Case {
    const char* what;
    std::optional<std::string> held;  // nullopt: no file
    std::optional<std::string> unreadable;
    bool createFails;
    bool removeFails;
    std::uint8_t secret;                  // the byte the secret used is made of
    std::optional<std::string> heldAfter;  // nullopt: no file
    const char* logged;                    // "": nothing
  } const cases[] = {
      {"a secret in the file", secretBytes(kFileByte), std::nullopt, false, false, kFileByte, secretBytes(kFileByte),
       ""},
      {"the first start", std::nullopt, std::nullopt, false, false, kRandomByte, secretBytes(kRandomByte),
       "operaciones.secreto made, secret "},
      {"a file cut short", std::string(5, '\x11'), std::nullopt, false, false, kRandomByte, secretBytes(kRandomByte),
       "operaciones.secreto holds 5 bytes, not a secret: it is made again"},
      {"an empty file", std::string(), std::nullopt, false, false, kRandomByte, secretBytes(kRandomByte),
       "operaciones.secreto holds 0 bytes, not a secret: it is made again"},
      {"a byte too many", secretBytes(kFileByte) + "\n", std::nullopt, false, false, kRandomByte,
       secretBytes(kRandomByte), "operaciones.secreto holds 33 bytes, not a secret: it is made again"},
      {"a file that cannot be read", secretBytes(kFileByte), "Access is denied.", false, false, kRandomByte,
       secretBytes(kFileByte), "operaciones.secreto cannot be read, secret "},
      {"a file that cannot be made", std::nullopt, std::nullopt, true, false, kRandomByte, std::nullopt,
       "operaciones.secreto cannot be made, secret "},
      {"a file cut short that cannot be removed", std::string(5, '\x11'), std::nullopt, false, true, kRandomByte,
       std::string(5, '\x11'), "operaciones.secreto cannot be removed, secret "},
  };
  for (const Case& c : cases) {
    log_.clear();
    MemorySecretFile file;
    file.bytes = c.held;
    file.unreadable = c.unreadable;
    file.createFails = c.createFails;
    file.removeFails = c.removeFails;
    std::string error;
    const std::optional<outcomes::FingerprintSecret> secret =
        outcomes::loadFingerprintSecret(file, fillWithRandomByte, error);
    ASSERT_TRUE(secret) << c.what;
    EXPECT_EQ(secret->name(), nameOf(c.secret)) << c.what;
    EXPECT_EQ(file.bytes, c.heldAfter) << c.what;
    if (*c.logged == '\0') {
      EXPECT_EQ(log_, "") << c.what;
    } else {
      EXPECT_NE(log_.find(c.logged), std::string::npos) << c.what << ": " << log_;
      EXPECT_NE(log_.find(nameOf(kRandomByte)), std::string::npos) << c.what << ": the new secret's name";
      EXPECT_NE(log_.find("Idempotency-Keys recorded under another secret answer 422"), std::string::npos) << c.what;
    }
    std::string hex;
    text::appendHex(hex, secretBytes(c.secret));
    EXPECT_EQ(log_.find(hex.substr(0, 16)), std::string::npos) << c.what << ": the secret itself in the log";
    EXPECT_EQ(log_.find(secretBytes(c.secret).substr(0, 8)), std::string::npos) << c.what;
  }
}

TEST_F(FingerprintSecretTest, WithoutRandomBytesThereIsNoSecretAndTheFileIsLeftAlone) {
  MemorySecretFile file;
  file.bytes = std::string(5, '\x11');
  std::string error;
  const auto noRandomBytes = [](std::span<std::uint8_t>, std::string& reason) {
    reason = "no entropy";
    return false;
  };
  EXPECT_FALSE(outcomes::loadFingerprintSecret(file, noRandomBytes, error));
  EXPECT_EQ(error, "no entropy");
  EXPECT_EQ(file.bytes, std::string(5, '\x11'));
}

}  // namespace
