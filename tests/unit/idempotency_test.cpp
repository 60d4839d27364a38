// Idempotency keys: which keys are taken, the request's fingerprint, what a known key gets, the
// stored answer rebuilt from the journal byte for byte, and how long the journal remembers a key.
#include "operations/idempotency.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "memory_journal_store.hpp"
#include "operations/fingerprint.hpp"
#include "operations/result_body.hpp"

namespace {

using operations::KeyedOperation;
using operations::KnownKeyAnswer;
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
  for (const Case& c : cases) EXPECT_EQ(operations::isValidIdempotencyKey(c.key), c.valid) << c.key;
}

TEST(IdempotencyTest, TheFingerprintIsTheSha256OfRouteAndBody) {
  EXPECT_EQ(operations::requestFingerprint("Pago", "{}"), operations::requestFingerprint("Pago", "{}"));
  EXPECT_NE(operations::requestFingerprint("Pago", "{}"), operations::requestFingerprint("Devolucion", "{}"));
  EXPECT_NE(operations::requestFingerprint("Pago", "{}"), operations::requestFingerprint("Pago", "{ }"));
  // FIPS 180-2's example: SHA-256 of "abc" is ba7816bf...f20015ad.
  const std::array<std::uint8_t, 32> abc = operations::sha256("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[31], 0xad);
  EXPECT_EQ(operations::requestFingerprint("Pago", "{}").size(), 64u);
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
    EXPECT_EQ(operations::answerForKnownKey(known, c.fingerprint), c.answer)
        << static_cast<int>(c.state) << " " << c.fingerprint;
  }
}

// The journal keeps the result as text; the replay must give the first answer's bytes again, also
// for characters outside the BMP and for what stood in for an unpaired surrogate.
TEST(IdempotencyTest, TheStoredAnswerIsTheFirstAnswerByteForByte) {
  const std::vector<std::uint16_t> units = {'<', 'x', '>', 0xF1, 0xD83D, 0xDE00, 0xD800, 'z', '<', '/', 'x', '>'};
  const std::string firstBody = operations::resultBody(units.data(), units.size());
  const KeyedOperation payment{7, "f", State::answered, operations::resultText(firstBody), std::nullopt};
  EXPECT_EQ(operations::storedAnswerBody(payment), firstBody);
  const KeyedOperation start{8, "f", State::answered, {}, -3};
  EXPECT_EQ(operations::storedAnswerBody(start), "-3");
}

class KeyedJournalTest : public testing::Test {
 protected:
  std::unique_ptr<operations::Journal> open() {
    auto journal = std::make_unique<operations::Journal>(
        [] { return platform::LocalTime{2026, 12, 17, 9, 30, 5, 60}; }, operations::Journal::kRollOverBytes,
        [](std::chrono::milliseconds) {}, [this] { return now_; });
    journal->useStore(std::make_unique<testjournal::MemoryStore>(files_));
    return journal;
  }
  static operations::OperationId startKeyed(operations::Journal& journal, std::string_view clave) {
    const std::array<operations::RecordedMember, 4> members = {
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
  const operations::OperationId id = startKeyed(*journal, "k-1");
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
  const operations::OperationId second = startKeyed(*journal, "k-2");
  journal->unknown(second, "lost on the way");
  EXPECT_EQ(journal->keyed("k-2")->state, State::unknown);
  const operations::OperationId third = startKeyed(*journal, "k-3");
  journal->fail(third, "library gone");
  EXPECT_EQ(journal->keyed("k-3")->state, State::notCalled);
}

}  // namespace
