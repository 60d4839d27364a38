// Idempotency keys: which keys are taken, the request's fingerprint, what a known key gets, the
// stored answer rebuilt from the journal byte for byte, and that the journal remembers a key as long
// as it holds it.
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

template <class State>
bool isState(const std::optional<outcomes::KeyInJournal>& known) {
  const auto* operation = known ? std::get_if<KeyedOperation>(&*known) : nullptr;
  return operation != nullptr && std::holds_alternative<State>(operation->state);
}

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
  const outcomes::KeyInJournal answered = KeyedOperation{7, "f1", KeyedOperation::Answered{std::string("<r/>")}};
  const outcomes::KeyInJournal running = KeyedOperation{7, "f1", KeyedOperation::Running{}};
  const outcomes::KeyInJournal interrupted = KeyedOperation{7, "f1", KeyedOperation::Interrupted{}};
  const outcomes::KeyInJournal unknown = KeyedOperation{7, "f1", KeyedOperation::Unknown{}};
  const outcomes::KeyInJournal notCalled = KeyedOperation{7, "f1", KeyedOperation::NotCalled{}};
  const outcomes::KeyInJournal unreadable = outcomes::UnreadableJournal{};
  struct Case {
    const char* what;
    const outcomes::KeyInJournal& known;
    const char* fingerprint;
    std::optional<KnownKeyAnswer> answer;  // nullopt: served as a new operation
  } const cases[] = {
      {"answered", answered, "f1", KnownKeyAnswer::replay},
      {"running", running, "f1", KnownKeyAnswer::running},
      {"interrupted", interrupted, "f1", KnownKeyAnswer::checkTerminal},
      {"unknown", unknown, "f1", KnownKeyAnswer::checkTerminal},
      {"not called", notCalled, "f1", std::nullopt},
      {"answered", answered, "f2", KnownKeyAnswer::otherRequest},
      {"running", running, "f2", KnownKeyAnswer::otherRequest},
      {"not called", notCalled, "f2", KnownKeyAnswer::otherRequest},
      {"unreadable", unreadable, "f2", KnownKeyAnswer::unreadable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcomes::answerForKnownKey(c.known, c.fingerprint), c.answer) << c.what << " " << c.fingerprint;
}

class KeyedJournalTest : public testing::Test {
 protected:
  std::unique_ptr<outcomes::Journal> open() {
    auto journal = std::make_unique<outcomes::Journal>(
        [] { return platform::LocalTime{2026, 12, 17, 9, 30, 5, 60}; }, outcomes::Journal::kRollOverBytes,
        [this] { return now_; });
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

TEST_F(KeyedJournalTest, AKeyIsKnownWithItsStateAcrossRestarts) {
  auto journal = open();
  const outcomes::OperationId id = startKeyed(*journal, "k-1");
  ASSERT_TRUE(journal->keyed("k-1"));
  EXPECT_TRUE(isState<KeyedOperation::Running>(journal->keyed("k-1")));
  EXPECT_FALSE(journal->keyed("k-2"));
  journal->end(id, std::string("<r/>"));

  journal = open();
  std::optional<outcomes::KeyInJournal> found = journal->keyed("k-1");
  ASSERT_TRUE(found);
  const auto* known = std::get_if<KeyedOperation>(&*found);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->id, id);
  EXPECT_EQ(known->huella, "f1");
  const auto* answered = std::get_if<KeyedOperation::Answered>(&known->state);
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->result, outcomes::OperationResult(std::string("<r/>")));
  EXPECT_NE(journal->lookupByClave("k-1")->find("\"clave\":\"k-1\""), std::string::npos);
}

// The clock moved forward (a time sync after a flat clock battery, a cashier fixing the date), or
// simply days gone by: a key the journal holds still names its operation, so that a payment made a
// minute ago, or an interrupted one, never reaches the PIN pad a second time.
TEST_F(KeyedJournalTest, AKeyStaysKnownAsLongAsTheJournalHoldsItWhateverTheClockSays) {
  constexpr std::int64_t kMinute = 60 * 1000;
  constexpr std::int64_t kDay = 24 * 60 * kMinute;
  struct Case {
    const char* what;
    std::int64_t clockMovedBy;
    bool interrupted;  // else answered
  } const cases[] = {
      {"a minute later", kMinute, false},
      {"just past 24 hours", kDay + 1, false},
      {"the clock set a year forward", 365 * kDay, false},
      {"the clock set a year back", -365 * kDay, false},
      {"interrupted, just past 24 hours", kDay + 1, true},
      {"interrupted, the clock set a year forward", 365 * kDay, true},
  };
  for (const Case& c : cases) {
    files_ = testjournal::MemoryFiles();
    now_ = kStarted;
    auto journal = open();
    const outcomes::OperationId id = startKeyed(*journal, "k-1");
    if (!c.interrupted) journal->end(id, std::string("<r/>"));
    now_ = kStarted + c.clockMovedBy;
    journal = open();
    const std::optional<outcomes::KeyInJournal> found = journal->keyed("k-1");
    if (c.interrupted)
      EXPECT_TRUE(isState<KeyedOperation::Interrupted>(found)) << c.what;
    else
      EXPECT_TRUE(isState<KeyedOperation::Answered>(found)) << c.what;
  }
}

TEST_F(KeyedJournalTest, AnOperationThatTheProgramEndedDuringIsInterruptedAfterARestart) {
  auto journal = open();
  startKeyed(*journal, "k-1");
  journal = open();
  ASSERT_TRUE(journal->keyed("k-1"));
  EXPECT_TRUE(isState<KeyedOperation::Interrupted>(journal->keyed("k-1")));
  const outcomes::OperationId second = startKeyed(*journal, "k-2");
  journal->unknown(second, "lost on the way");
  EXPECT_TRUE(isState<KeyedOperation::Unknown>(journal->keyed("k-2")));
  const outcomes::OperationId third = startKeyed(*journal, "k-3");
  journal->fail(third, "library gone");
  EXPECT_TRUE(isState<KeyedOperation::NotCalled>(journal->keyed("k-3")));
}

// An end line this program does not write (another version's, or edited by hand) reads as such lines
// always have: any estado leaves the outcome unknown, a text resultado or an integer retorno is the
// answer, and anything else means the library was not called.
TEST_F(KeyedJournalTest, AnEndLineOfAnotherKindIsReadAsItAlwaysWas) {
  struct Case {
    const char* members;  // of the end line besides its id and fin
    bool unknown;
    std::optional<outcomes::OperationResult> answered;  // nullopt and not unknown: not called
  };
  const Case cases[] = {
      {R"("estado":"anulada","resultado":"<r/>")", true, std::nullopt},
      {R"("estado":7)", true, std::nullopt},
      {R"("resultado":"<r/>","error":"late")", false, std::string("<r/>")},
      {R"("retorno":5,"error":"late")", false, std::int32_t{5}},
      {R"("retorno":"5")", false, std::nullopt},
      {R"("resultado":5)", false, std::nullopt},
      {R"("fin2":1)", false, std::nullopt},
  };
  for (const Case& c : cases) {
    files_ = testjournal::MemoryFiles();
    const outcomes::OperationId id = startKeyed(*open(), "k-1");
    files_.current += R"({"id":)" + std::to_string(id) + R"(,"fin":"2026-12-17T09:30:06+01:00",)" + c.members + "}\n";
    const std::optional<outcomes::KeyInJournal> found = open()->keyed("k-1");
    ASSERT_TRUE(found) << c.members;
    const auto* known = std::get_if<KeyedOperation>(&*found);
    ASSERT_NE(known, nullptr) << c.members;
    const auto* answered = std::get_if<KeyedOperation::Answered>(&known->state);
    EXPECT_EQ(std::holds_alternative<KeyedOperation::Unknown>(known->state), c.unknown) << c.members;
    EXPECT_EQ(answered ? std::optional(answered->result) : std::nullopt, c.answered) << c.members;
    EXPECT_EQ(std::holds_alternative<KeyedOperation::NotCalled>(known->state), !c.unknown && !c.answered)
        << c.members;
  }
}

}  // namespace
