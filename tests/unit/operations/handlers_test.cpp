// The lookup route against the journal on files in memory: a value in its query is read as the same
// value in a payment's body is, from any bytes.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "fake_exchange.hpp"
#include "fake_library.hpp"
#include "memory_journal_store.hpp"
#include "operations/busy_flag.hpp"
#include "operations/operations.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/resend_guard.hpp"

namespace {

class LookupTest : public testing::Test {
 protected:
  void SetUp() override {
    operations::opEnCurso = false;
    outcomes::journal().useStore(std::make_unique<testjournal::MemoryStore>(files_));
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies["fnDllOperPinPad"] = [](std::span<const terminal::Word>) { return 0; };
  }

  void TearDown() override {
    outcomes::journal().useStore(std::make_unique<testjournal::MemoryStore>(fresh_));
    outcomes::resendGuard().forgetAll();
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies.clear();
  }

  // The id of the payment the body made.
  static std::string pay(std::string_view body, std::string_view key) {
    fake::ScriptedRequest request(fake::pieces(body, 5));
    request.headers["Idempotency-Key"] = std::string(key);
    fake::RecordedResponse answer;
    operations::zelkaPago(answer, request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return idIn(lookUp(""));
  }

  static fake::RecordedResponse lookUp(std::string_view query) {
    fake::ScriptedRequest request({}, "GET", "/ZELKA/Operacion", std::string(query));
    fake::RecordedResponse answer;
    operations::zelkaOperacion(answer, request);
    return answer;
  }

  static std::string idIn(const fake::RecordedResponse& answer) {
    const std::size_t at = answer.body.find("\"id\":");
    if (answer.status != 200 || at == std::string::npos) return "status " + std::to_string(answer.status);
    return answer.body.substr(at + 5, answer.body.find_first_of(",}", at) - at - 5);
  }

  testjournal::MemoryFiles files_;
  testjournal::MemoryFiles fresh_;
};

TEST_F(LookupTest, AQueryValueIsReadAsTheSameBytesInABodyAre) {
  const std::string latin1 = pay("{\"importe\":\"1\",\"numero\":\"FA\xD1-7\"}", "k-latin1");
  const std::string spaced = pay("{\"importe\":\"1\",\"numero\":\" F\xC3\xB1 8\\u00a0\"}", "k-spaced");
  const std::string cut = pay("{\"importe\":\"1\",\"numero\":\"F9\xE2\x82\"}", "k-cut");
  struct Case {
    const char* query;
    std::string id;
  } const cases[] = {
      {"numero=FA%D1-7", latin1},
      {"numero=+FA%D1-7%09", latin1},
      {"numero=FA%EF%BF%BD-7", latin1},
      {"numero=F%C3%B1+8", spaced},
      {"numero=%C2%A0F%C3%B1%208", spaced},
      {"numero=F9%E2%82", cut},
      {"numero=F9%EF%BF%BD%EF%BF%BD", cut},
      {"clave=k-spaced", spaced},
      {"clave=+k-latin1+", latin1},
      {"numero=FA-7", "status 404"},
      {"numero=F9%E2%82%AC", "status 404"},
  };
  for (const Case& c : cases) EXPECT_EQ(idIn(lookUp(c.query)), c.id) << c.query;
}

}  // namespace
