// Idempotency keys: which keys are taken, what a known key gets (by the fingerprint recorded with it),
// the stored answer rebuilt from the journal byte for byte, and that the journal remembers a key as
// long as it holds it.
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

// What lines written before fingerprints were keyed hold, and what a request is matched with there.
TEST(IdempotencyTest, TheFingerprintOfLinesBeforeTheSecretIsTheSha256OfRouteAndBody) {
  EXPECT_EQ(outcomes::plainFingerprint("Pago", "{}"), outcomes::plainFingerprint("Pago", "{}"));
  EXPECT_NE(outcomes::plainFingerprint("Pago", "{}"), outcomes::plainFingerprint("Devolucion", "{}"));
  EXPECT_NE(outcomes::plainFingerprint("Pago", "{}"), outcomes::plainFingerprint("Pago", "{ }"));
  // FIPS 180-2's example: SHA-256 of "abc" is ba7816bf...f20015ad.
  const std::array<std::uint8_t, 32> abc = outcomes::sha256("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[31], 0xad);
  EXPECT_EQ(outcomes::plainFingerprint("Pago", "{}").size(), 64u);
}

const std::string kBody = R"({"importe":"1.00","numero":"F-1"})";
const std::string kOtherBody = R"({"importe":"2.00","numero":"F-1"})";

outcomes::FingerprintSecret secretOf(std::uint8_t fill) {
  outcomes::FingerprintSecret::Bytes bytes;
  bytes.fill(fill);
  return outcomes::FingerprintSecret(bytes);
}

TEST(IdempotencyTest, WhatAKnownKeyGets) {
  const outcomes::FingerprintSecret secret = secretOf(1);
  const auto recorded = [&secret](KeyedOperation::State state) -> outcomes::KeyInJournal {
    return KeyedOperation{7, secret.fingerprint("Pago", kBody), secret.name(), std::move(state)};
  };
  const outcomes::KeyInJournal answered = recorded(KeyedOperation::Answered{std::string("<r/>")});
  const outcomes::KeyInJournal running = recorded(KeyedOperation::Running{});
  const outcomes::KeyInJournal interrupted = recorded(KeyedOperation::Interrupted{});
  const outcomes::KeyInJournal unknown = recorded(KeyedOperation::Unknown{});
  const outcomes::KeyInJournal notCalled = recorded(KeyedOperation::NotCalled{});
  const outcomes::KeyInJournal unreadable = outcomes::UnreadableJournal{};
  struct Case {
    const char* what;
    const outcomes::KeyInJournal& known;
    const char* operacion;
    const std::string& body;
    std::optional<KnownKeyAnswer> answer;  // nullopt: served as a new operation
  } const cases[] = {
      {"answered", answered, "Pago", kBody, KnownKeyAnswer::replay},
      {"running", running, "Pago", kBody, KnownKeyAnswer::running},
      {"interrupted", interrupted, "Pago", kBody, KnownKeyAnswer::checkTerminal},
      {"unknown", unknown, "Pago", kBody, KnownKeyAnswer::checkTerminal},
      {"not called", notCalled, "Pago", kBody, std::nullopt},
      {"answered, another body", answered, "Pago", kOtherBody, KnownKeyAnswer::otherRequest},
      {"answered, another route", answered, "Devoluciontarjeta", kBody, KnownKeyAnswer::otherRequest},
      {"running, another body", running, "Pago", kOtherBody, KnownKeyAnswer::otherRequest},
      {"not called, another body", notCalled, "Pago", kOtherBody, KnownKeyAnswer::otherRequest},
      {"unreadable", unreadable, "Pago", kOtherBody, KnownKeyAnswer::unreadable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcomes::answerForKnownKey(c.known, secret, c.operacion, c.body), c.answer) << c.what;
}

// A key recorded under a secret the program no longer has (its file lost) cannot be matched with
// its request: 422 for any body, which says why, and never a new operation. A key from a line written
// before fingerprints were keyed is matched by the plain SHA-256 it holds, so that an upgrade does
// not turn a till's retry into a 422.
TEST(IdempotencyTest, AKeyFromAnotherSecretGets422AndOneFromBeforeSecretsIsMatchedPlainly) {
  const outcomes::FingerprintSecret secret = secretOf(1);
  const outcomes::FingerprintSecret lost = secretOf(2);
  struct Case {
    const char* what;
    KeyedOperation::State state;
    std::string huella;
    std::string secretName;
    const std::string& body;
    std::optional<KnownKeyAnswer> answer;
  } const cases[] = {
      {"another secret, same body", KeyedOperation::Answered{std::string("<r/>")}, lost.fingerprint("Pago", kBody),
       lost.name(), kBody, KnownKeyAnswer::otherSecret},
      {"another secret, another body", KeyedOperation::Answered{std::string("<r/>")}, lost.fingerprint("Pago", kBody),
       lost.name(), kOtherBody, KnownKeyAnswer::otherSecret},
      {"another secret, library not called", KeyedOperation::NotCalled{}, lost.fingerprint("Pago", kBody), lost.name(),
       kBody, KnownKeyAnswer::otherSecret},
      {"before secrets, same body", KeyedOperation::Answered{std::string("<r/>")},
       outcomes::plainFingerprint("Pago", kBody), "", kBody, KnownKeyAnswer::replay},
      {"before secrets, interrupted", KeyedOperation::Interrupted{}, outcomes::plainFingerprint("Pago", kBody), "",
       kBody, KnownKeyAnswer::checkTerminal},
      {"before secrets, another body", KeyedOperation::Answered{std::string("<r/>")},
       outcomes::plainFingerprint("Pago", kBody), "", kOtherBody, KnownKeyAnswer::otherRequest},
      {"this secret's fingerprint without its name", KeyedOperation::Answered{std::string("<r/>")},
       secret.fingerprint("Pago", kBody), "", kBody, KnownKeyAnswer::otherRequest},
  };
  for (const Case& c : cases) {
    const outcomes::KeyInJournal known = KeyedOperation{7, c.huella, c.secretName, c.state};
    EXPECT_EQ(outcomes::answerForKnownKey(known, secret, "Pago", c.body), c.answer) << c.what;
  }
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

// The fingerprint is what the key match needs, from the journal's lines; a lookup, which any page may
// ask, shows the key but neither the fingerprint nor its secret's name, before a restart or after.
TEST_F(KeyedJournalTest, ALookupShowsTheKeyButNotItsFingerprint) {
  const std::array<outcomes::RecordedMember, 5> members = {
      {{"importe", "1.00"}, {"numero", "F-1"}, {"clave", "k-1"}, {"huella", "5d1f"}, {"id_secreto", "ab12cd34"}}};
  auto journal = open();
  const outcomes::OperationId id = *journal->start("Pago", members).id;
  journal->end(id, std::string("<r/>"));
  for (int restarts = 0; restarts < 2; ++restarts) {
    for (const std::optional<std::string>& answer : {journal->lookupByClave("k-1"), journal->lookup("F-1")}) {
      ASSERT_TRUE(answer) << restarts;
      EXPECT_NE(answer->find(R"("clave":"k-1")"), std::string::npos) << *answer;
      EXPECT_EQ(answer->find("huella"), std::string::npos) << *answer;
      EXPECT_EQ(answer->find("5d1f"), std::string::npos) << *answer;
      EXPECT_EQ(answer->find("id_secreto"), std::string::npos) << *answer;
    }
    const std::optional<outcomes::KeyInJournal> found = journal->keyed("k-1");
    ASSERT_TRUE(found && std::holds_alternative<KeyedOperation>(*found)) << restarts;
    EXPECT_EQ(std::get<KeyedOperation>(*found).huella, "5d1f") << restarts;
    EXPECT_EQ(std::get<KeyedOperation>(*found).secretName, "ab12cd34") << restarts;
    journal = open();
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
