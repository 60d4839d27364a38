/*
 * Checks how journal operations and library loads become entries for the event log, and that the
 * entries made from operations carry no confidential member, result or error text. The fixture
 * keeps the journal's files in memory, and each journal opened on them stands for one run of the
 * program. Operations reach an event in two ways: through the listener that the journal calls when
 * an outcome becomes unknown, and through a look at the latest operation when the journal is
 * opened again. Events are compared whole, so an added or reordered string fails a test.
 */
#include "app/event_reports.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_journal_store.hpp"

namespace {

using outcomes::RecordedMember;

// A payment with every kind of member: only its amount and invoice number may reach an event.
constexpr std::array<RecordedMember, 5> kPayment = {
    {{"importe", "1.55"}, {"numero", "F-0042"}, {"firma", "S3CR3T-K3Y"}, {"comercio", "999008881"}, {"puerto", "COM7"}}};
// The first three are values of kPayment; the last two are the answer and the error text that the
// tests hand to the journal, which must stay out of events as well.
const std::vector<std::string> kNeverInAnEvent = {"S3CR3T-K3Y", "999008881", "COM7", "AUTORIZADA-XML", "timed out"};

class EventReportsTest : public testing::Test {
 protected:
  // Opens a new journal on the same files_, so it reads what the journal before it wrote, as a
  // restarted program would.
  std::unique_ptr<outcomes::Journal> reopen() {
    auto journal = std::make_unique<outcomes::Journal>();
    journal->useStore(std::make_unique<testjournal::MemoryStore>(files_));
    return journal;
  }

  // Looks for each value inside the text, so one embedded in a longer string is found too.
  static void expectNoForbiddenValue(const eventlog::Event& event) {
    for (const std::string& text : event.strings)
      for (const std::string& forbidden : kNeverInAnEvent) EXPECT_EQ(text.find(forbidden), std::string::npos) << text;
  }

  testjournal::MemoryFiles files_;
};

TEST_F(EventReportsTest, AnOperationEndedUnknownIsToldWithItsIdRouteAmountAndInvoiceOnly) {
  auto journal = reopen();
  std::vector<eventlog::Event> told;
  journal->setUnknownOutcomeListener([&told](const outcomes::OperationSummary& operation) {
    told.push_back(eventlog::outcomeUnknown(app::operationToCheck(operation)));
  });
  // Ended with an answer, so the listener must stay silent for it: told ends up with one event,
  // not two.
  const outcomes::OperationId answered = *journal->start("Pago", kPayment).id;
  journal->end(answered, std::string("AUTORIZADA-XML"));
  const outcomes::OperationId unknown = *journal->start("Pago", kPayment).id;
  journal->unknown(unknown, "timed out");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (eventlog::Event{eventlog::kOutcomeUnknown, eventlog::EventType::warning,
                                      {std::to_string(unknown), "Pago", "1.55", "F-0042"}}));
  expectNoForbiddenValue(told[0]);
}

TEST_F(EventReportsTest, AtStartTheLatestOperationIsToldWhenTheProgramEndedDuringIt) {
  struct Case {
    const char* name;
    bool ended;
    bool expected;
  };
  for (const Case& c : {Case{"ended during it", false, true}, Case{"ended after it", true, false}}) {
    SCOPED_TRACE(c.name);
    // Empties the files so that each case's operation gets id 1, the id expected below.
    files_ = {};
    {
      // The inner block destroys this journal before the next one opens; without end() its
      // operation has no end on file.
      auto before = reopen();
      const outcomes::OperationId id = *before->start("Pago", kPayment).id;
      if (c.ended) before->end(id, std::string("AUTORIZADA-XML"));
    }
    const std::optional<eventlog::Event> event = app::interruptedAtStart(*reopen());
    ASSERT_EQ(event.has_value(), c.expected);
    if (!event) continue;
    EXPECT_EQ(*event, (eventlog::Event{eventlog::kInterrupted, eventlog::EventType::warning, {"1", "Pago", "1.55", "F-0042"}}));
    expectNoForbiddenValue(*event);
  }
  files_ = {};
  EXPECT_FALSE(app::interruptedAtStart(*reopen()).has_value()) << "an empty journal";
}

TEST_F(EventReportsTest, TheLibrarysLoadAndFailuresAsEvents) {
  // The four version parts are joined with dots, and the flag passed on is the simulator's; the
  // origin does not reach the event.
  EXPECT_EQ(app::libraryLoadedEvent({R"(C:\p\dllZelkaLatente.dll)", terminal::FileVersion{1, 2, 0, 3},
                                     terminal::LibraryOrigin::programFolder, true}),
            eventlog::libraryLoaded(R"(C:\p\dllZelkaLatente.dll)", "1.2.0.3", true));
  EXPECT_EQ(app::libraryLoadedEvent({R"(C:\p\dllZelkaLatente.dll)", std::nullopt, terminal::LibraryOrigin::unknown, false}),
            eventlog::libraryLoaded(R"(C:\p\dllZelkaLatente.dll)", "no version", false));
  using Kind = terminal::LibraryFailure::Kind;
  // A library not found is told by its name and the system's error, without the folders searched.
  // A missing export has an event of its own, which names the function first.
  EXPECT_EQ(app::libraryFailureEvent({Kind::notFound, "dllZelkaLatente.dll", "", {R"(C:\p)"}, "", "Module not found."}),
            eventlog::libraryNotLoaded("dllZelkaLatente.dll", "Module not found."));
  EXPECT_EQ(app::libraryFailureEvent(
                {Kind::exportMissing, "dllZelkaLatente.dll", R"(C:\p\dllZelkaLatente.dll)", {}, "fnDllOperPinPad",
                 "Procedure not found."}),
            eventlog::exportMissing("fnDllOperPinPad", "dllZelkaLatente.dll", "Procedure not found."));
}

}  // namespace
