// Idempotency keys: which keys are taken, the request's fingerprint, what a known key gets, the
// stored answer rebuilt from the journal byte for byte, and how long the journal remembers a key.
#include "outcomes/idempotency.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "memory_journal_store.hpp"
#include "outcomes/fingerprint.hpp"

namespace {

using outcomes::KeyedOperation;
using outcomes::KnownKeyAnswer;
using State = KeyedOperation::State;

TEST(IdempotencyTest, KeysAreOneTo255VisibleAsciiCharacters) {
  struct Case {
    std::string key;
    bool valid;
  } const cases[] = {
      {"a", true},
      {"550e8400-e29b-41d4-a716-446655440000", true},
      {std::string(255, 'k'), true},
      {"!~", true},
      {"", false},
      {std::string(256, 'k'), false},
      {"with space", false},
      {"tab\tinside", false},
      {"\x7F", false},
      {"clave-\xC3\xB1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(outcomes::isValidIdempotencyKey(c.key), c.valid) << c.key;
}

TEST(IdempotencyTest, TheFingerprintIsTheSha256OfRouteAndBody) {
  EXPECT_EQ(outcomes::requestFingerprint("Pago", "{}"), outcomes::requestFingerprint("Pago", "{}"));
  EXPECT_NE(outcomes::requestFingerprint("Pago", "{}"), outcomes::requestFingerprint("Devolucion", "{}"));
  EXPECT_NE(outcomes::requestFingerprint("Pago", "{}"), outcomes::requestFingerprint("Pago", "{ }"));
  // FIPS 180-2's example: SHA-256 of "abc" is ba7816bf...f20015ad.
  const std::array<std::uint8_t, 32> abc = outcomes::sha256("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[31], 0xad);
  EXPECT_EQ(outcomes::requestFingerprint("Pago", "{}").size(), 64u);
}

TEST(IdempotencyTest, WhatAKnownKeyGets) {
  struct Case {
    State state;
    const char* fingerprint;
    KnownKeyAnswer answer;
  } const cases[] = {
      {State::answered, "f1", KnownKeyAnswer::replay},
      {State::running, "f1", KnownKeyAnswer::running},
      {State::interrupted, "f1", KnownKeyAnswer::checkTerminal},
      {State::unknown, "f1", KnownKeyAnswer::checkTerminal},
      {State::notCalled, "f1", KnownKeyAnswer::newOperation},
      {State::answered, "f2", KnownKeyAnswer::otherRequest},
      {State::running, "f2", KnownKeyAnswer::otherRequest},
      {State::notCalled, "f2", KnownKeyAnswer::otherRequest},
      {State::unreadable, "f2", KnownKeyAnswer::unreadable},
  };
  for (const Case& c : cases) {
    const KeyedOperation known{7, "f1", c.state, {}, std::nullopt};
    EXPECT_EQ(outcomes::answerForKnownKey(known, c.fingerprint), c.answer)
        << static_cast<int>(c.state) << " " << c.fingerprint;
  }
}

class KeyedJournalTest : public testing::Test {
 protected:
  std::unique_ptr<outcomes::Journal> open() {
    auto journal = std::make_unique<outcomes::Journal>(
        [] { return platform::LocalTime{2026, 12, 17, 9, 30, 5, 60}; }, outcomes::Journal::kRollOverBytes,
        [](std::chrono::milliseconds) {}, [this] { return now_; });
    journal->useStore(std::make_unique<testjournal::MemoryStore>(files_));
    return journal;
  }
  static outcomes::OperationId startKeyed(outcomes::Journal& journal, std::string_view clave) {
    const std::array<outcomes::RecordedMember, 4> members = {
        {{"importe", "1.00"}, {"numero", "F-1"}, {"clave", clave}, {"huella", "f1"}}};
    return *journal.start("Pago", members).id;
  }

  // 2026-12-17T09:30:05+01:00, when the operations start.
  static constexpr std::int64_t kStarted = 1797496205000;
  std::int64_t now_ = kStarted;
  testjournal::MemoryFiles files_;
};

TEST_F(KeyedJournalTest, AKeyIsKnownWithItsStateFor24HoursAndAcrossRestarts) {
  auto journal = open();
  const outcomes::OperationId id = startKeyed(*journal, "k-1");
  ASSERT_TRUE(journal->keyed("k-1"));
  EXPECT_EQ(journal->keyed("k-1")->state, State::running);
  EXPECT_FALSE(journal->keyed("k-2"));
  journal->end(id, std::string("<r/>"));

  journal = open();
  std::optional<KeyedOperation> known = journal->keyed("k-1");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->id, id);
  EXPECT_EQ(known->huella, "f1");
  EXPECT_EQ(known->state, State::answered);
  EXPECT_EQ(known->resultado, "<r/>");
  EXPECT_NE(journal->lookupByClave("k-1")->find("\"clave\":\"k-1\""), std::string::npos);

  now_ = kStarted + 24 * 3600 * 1000;
  EXPECT_TRUE(journal->keyed("k-1")) << "24 hours on the dot";
  now_ += 1;
  EXPECT_FALSE(journal->keyed("k-1")) << "past 24 hours the key names a new operation";
}

TEST_F(KeyedJournalTest, AnOperationThatTheProgramEndedDuringIsInterruptedAfterARestart) {
  auto journal = open();
  startKeyed(*journal, "k-1");
  journal = open();
  ASSERT_TRUE(journal->keyed("k-1"));
  EXPECT_EQ(journal->keyed("k-1")->state, State::interrupted);
  const outcomes::OperationId second = startKeyed(*journal, "k-2");
  journal->unknown(second, "lost on the way");
  EXPECT_EQ(journal->keyed("k-2")->state, State::unknown);
  const outcomes::OperationId third = startKeyed(*journal, "k-3");
  journal->fail(third, "library gone");
  EXPECT_EQ(journal->keyed("k-3")->state, State::notCalled);
}

}  // namespace
