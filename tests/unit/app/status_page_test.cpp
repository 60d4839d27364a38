// The status page's facts as the entry gathers them from the journal, the loaded library, the
// options and the guard's refusals; and what it never shows, whatever the journal holds.
#include "app/status_page.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "memory_journal_store.hpp"
#include "status/render.hpp"

namespace {

using outcomes::RecordedMember;

// The journal's clock, fixed so that the times it writes are the same in every run.
platform::LocalTime morning() { return {2026, 12, 17, 9, 30, 5, 60}; }

// Joins a journal held in memory with sources whose clock and paths are fixed. files_ is declared
// before journal_ and so is destroyed after it, which keeps the files there for as long as the
// journal's store may use them.
class StatusPageTest : public testing::Test {
 protected:
  // The body runs once all members are built, those with initialisers below included, so journal_
  // and files_ are ready here.
  StatusPageTest() { journal_.useStore(std::make_unique<testjournal::MemoryStore>(files_)); }

  testjournal::MemoryFiles files_;
  outcomes::Journal journal_{morning, outcomes::Journal::kRollOverBytes, [] { return std::int64_t{0}; }};
  // The clock gives one fixed text, which the tests expect back as the start time and as the time
  // of refusals and failures. The folder does not exist, so the file facts say "not there" while
  // the operations come from the memory store.
  app::StatusSources sources_{[] { return std::string("2026-12-17T09:00:00+01:00"); }, "no-such-folder/operaciones.jsonl",
                              "no-such-folder/operaciones.1.jsonl", "no-such-folder/log.txt"};
};

TEST_F(StatusPageTest, GathersWhatEachOwnerTells) {
  std::string problem;
  sources_.listening("1.2.0", "127.0.0.1", "2704", *http::parseOriginPolicy("https://pos.example", problem));
  sources_.libraryLoaded({"C:\\zelka\\dllZelkaLatente.dll", terminal::FileVersion{1, 0, 0, 3},
                          terminal::LibraryOrigin::systemFolder, false});
  // The same guard refusing the same origin twice makes one entry with times at 2, not two
  // entries.
  sources_.refused(http::RefusedBy::origin, "https://pos.exmaple");
  sources_.refused(http::RefusedBy::origin, "https://pos.exmaple");
  const std::array<RecordedMember, 2> members = {{{"importe", "12.50"}, {"numero", "F-1"}}};
  // Left without an end, so it must show up both as the running operation and among the recent
  // ones.
  const auto id = *journal_.start("Pago", members).id;

  const status::StatusFacts facts = sources_.gather(journal_);
  EXPECT_EQ(facts.version, "1.2.0");
  EXPECT_EQ(facts.listensOn, "127.0.0.1:2704");
  EXPECT_EQ(facts.origins.policy, status::OriginFacts::Policy::listed);
  EXPECT_EQ(facts.origins.allowed, std::vector<std::string>{"https://pos.example"});
  ASSERT_TRUE(facts.library);
  EXPECT_EQ(facts.library->version, "1.0.0.3");
  EXPECT_EQ(facts.library->foundIn, status::LibraryFacts::FoundIn::systemFolder);
  EXPECT_FALSE(facts.library->simulator);
  ASSERT_TRUE(facts.running);
  EXPECT_EQ(facts.running->id, id);
  EXPECT_EQ(facts.running->numero, "F-1");
  ASSERT_EQ(facts.recent.size(), 1u);
  ASSERT_EQ(facts.refusals.size(), 1u);
  EXPECT_EQ(facts.refusals[0].times, 2u);
  EXPECT_EQ(facts.refusals[0].last, "2026-12-17T09:00:00+01:00");
  // One entry for the current file and one for the rolled-over file, listed even though neither
  // exists on disk.
  ASSERT_EQ(facts.journal.files.size(), 2u);
  EXPECT_FALSE(facts.journal.files[0].exists);
  EXPECT_EQ(facts.processes.startedAt, "2026-12-17T09:00:00+01:00");
  EXPECT_GT(facts.processes.serving, 0u);
  EXPECT_EQ(facts.policies.size(), 4u);
  // Each browser policy lists as missing the allowed origins that it does not contain, here the
  // only one.
  for (const status::BrowserPolicyFacts& policy : facts.policies)
    EXPECT_EQ(policy.missing, std::vector<std::string>{"https://pos.example"}) << "no registry here";
}

// The last failure, at the time it happened, until a load succeeds.
TEST_F(StatusPageTest, TheLibrarysLastFailureStaysUntilItLoads) {
  EXPECT_FALSE(sources_.gather(journal_).libraryFailure);
  sources_.libraryFailed({terminal::LibraryFailure::Kind::notFound, "dllZelkaLatente.dll", "", {"C:\\a", "C:\\b"}, "",
                          "Module not found."});
  // A second failure of another kind replaces the first; the page keeps the latest, not a list.
  sources_.libraryFailed({terminal::LibraryFailure::Kind::notLoadable, "dllZelkaLatente.dll",
                          "C:\\b\\dllZelkaLatente.dll", {"C:\\a", "C:\\b"}, "", "Bad EXE format."});
  std::optional<status::LibraryFailureFacts> failure = sources_.gather(journal_).libraryFailure;
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, status::LibraryFailureFacts::Kind::notLoadable);
  EXPECT_EQ(failure->when, "2026-12-17T09:00:00+01:00");
  // The text names the folder, which is the path without its file name: C:\b\dllZelkaLatente.dll
  // gives C:\b. The whole path stays in a field of its own.
  EXPECT_EQ(failure->text, "No se puede cargar dllZelkaLatente.dll de C:\\b: Bad EXE format.");
  EXPECT_EQ(failure->path, "C:\\b\\dllZelkaLatente.dll");
  EXPECT_EQ(failure->searched, (std::vector<std::string>{"C:\\a", "C:\\b"}));
  EXPECT_EQ(failure->error, "Bad EXE format.");

  // A successful load clears the failure, even when the library has no version.
  sources_.libraryLoaded({"C:\\a\\dllZelkaLatente.dll", std::nullopt, terminal::LibraryOrigin::programFolder, false});
  const status::StatusFacts facts = sources_.gather(journal_);
  EXPECT_FALSE(facts.libraryFailure);
  EXPECT_TRUE(facts.library);
}

TEST_F(StatusPageTest, OriginPoliciesAsTheProgramAppliesThem) {
  std::string problem;
  // The three forms of the option: a star admits any origin, an empty text leaves only programs,
  // and anything else is a list.
  EXPECT_EQ(app::originFacts(*http::parseOriginPolicy("*", problem)).policy, status::OriginFacts::Policy::anyOrigin);
  EXPECT_EQ(app::originFacts(*http::parseOriginPolicy("", problem)).policy,
            status::OriginFacts::Policy::programsOnly);
  // Listed origins are kept in normal form, with scheme and host in lower case and no final slash,
  // so the page shows the form that is compared and not the one typed.
  EXPECT_EQ(app::originFacts(*http::parseOriginPolicy("HTTPS://Pos.Example/", problem)).allowed,
            std::vector<std::string>{"https://pos.example"});
}

// The journal holds the signing key's neighbours, the key, its fingerprint and the library's
// result: the page shows the amount and the invoice number, escaped, and none of the rest.
TEST_F(StatusPageTest, NeverShowsFirmaOtherMembersFingerprintsOrResults) {
  // An invoice number that is itself markup. It comes from the client, so the page must show it as
  // text and never as a tag.
  const std::string xss = "<img src=x onerror=alert(1)>";
  // Only importe and numero may be shown. The other five have values that occur nowhere else, so a
  // match in the page can only come from them.
  const std::array<RecordedMember, 7> members = {{{"importe", "12.50"},
                                                  {"numero", xss},
                                                  {"firma", "S3CR3T-FIRMA"},
                                                  {"comercio", "COMERCIO-999888"},
                                                  {"clave", "CLAVE-0b9e6c2e"},
                                                  {"huella", "HUELLA-5d1f00"},
                                                  {"id_secreto", "SECRETO-3fa85f64"}}};
  const auto paid = *journal_.start("Pago", members).id;
  journal_.end(paid, std::string("<RespuestaTerminal><Autorizacion>AUT-000001</Autorizacion></RespuestaTerminal>"));
  journal_.delivered(paid, true);
  // Between them the three operations cover the ways one can finish: a text result, a numeric
  // result, and an unknown outcome with its error text. None of the three contents may be shown.
  const auto init = *journal_.start("Init", members).id;
  journal_.end(init, std::int32_t{-77777});
  const auto failed = *journal_.start("Devolucion", members).id;
  journal_.unknown(failed, "ERROR-TEXTO del fallo");

  const status::StatusFacts facts = sources_.gather(journal_);
  ASSERT_EQ(facts.recent.size(), 3u);
  // The same facts go through both renderers, since a member left out of the HTML could still slip
  // into the JSON.
  for (const std::string& page : {status::statusHtml(facts), status::statusJson(facts)}) {
    // The list has the member name firma as well as its value, so not even the label may appear.
    // The search is case-sensitive.
    for (const char* never : {"S3CR3T", "firma", "COMERCIO-999888", "CLAVE-0b9e6c2e", "HUELLA", "SECRETO-3fa85f64",
                              "RespuestaTerminal", "AUT-000001", "-77777", "ERROR-TEXTO"})
      EXPECT_EQ(page.find(never), std::string::npos) << never;
    // Without this check an empty page would pass the ones above.
    EXPECT_NE(page.find("12.50"), std::string::npos);
  }
  EXPECT_EQ(status::statusHtml(facts).find("<img"), std::string::npos);
  EXPECT_NE(status::statusHtml(facts).find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // JSON needs no escape for angle brackets, so the number stands there unchanged; only the HTML
  // turns them into entities.
  EXPECT_NE(status::statusJson(facts).find("\"numero\":\"<img src=x onerror=alert(1)>\""), std::string::npos);
}

// A journal file that could not be read at the start is named with its reason until it can be read,
// and then its operations are there.
TEST_F(StatusPageTest, AJournalThatCannotBeReadIsToldUntilItCanBe) {
  // A start line with no end line after it, which is why the operation reads as "interrumpida"
  // once the file can be read.
  files_.current =
      "{\"id\":1,\"operacion\":\"Pago\",\"inicio\":\"2026-12-16T09:00:00+01:00\",\"numero\":\"F-1\"}\n";
  files_.currentUnreadable = "The process cannot access the file because it is being used by another process.";
  // The fixture's constructor has already opened a store on empty files. Setting a new one makes
  // the journal read again, this time with the error in place.
  journal_.useStore(std::make_unique<testjournal::MemoryStore>(files_));
  status::StatusFacts facts = sources_.gather(journal_);
  ASSERT_TRUE(facts.journal.unread);
  EXPECT_EQ(facts.journal.unread->file, "operaciones.jsonl");
  EXPECT_EQ(facts.journal.unread->error, *files_.currentUnreadable);
  EXPECT_TRUE(facts.recent.empty());

  files_.currentUnreadable.reset();
  // No store is set again: gathering the facts is enough for the journal to try the file once more
  // and take in its operations.
  facts = sources_.gather(journal_);
  EXPECT_FALSE(facts.journal.unread);
  ASSERT_EQ(facts.recent.size(), 1u);
  EXPECT_EQ(facts.recent[0].estado, "interrumpida");
}

// The log's failure, with when it began as the journal's lines write a time.
TEST(StatusPageFacts, TheLogsFailureCarriesItsTimeAsTheJournalWritesTimes) {
  // With no write failure only the path is told, and failing stays empty.
  EXPECT_FALSE(app::logFacts("C:\\log.txt", std::nullopt).failing);
  const status::LogFacts facts =
      app::logFacts("C:\\log.txt", logging::LogWriteFailure{"Access denied.", {2026, 12, 17, 9, 40, 0, 60}, 4});
  ASSERT_TRUE(facts.failing);
  EXPECT_EQ(facts.path, "C:\\log.txt");
  // The last field of the time, 60, is the offset from UTC in minutes and is written as +01:00.
  EXPECT_EQ(facts.failing->since, "2026-12-17T09:40:00+01:00");
  EXPECT_EQ(facts.failing->dropped, 4u);
}

}  // namespace
