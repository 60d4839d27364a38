/*
 * Checks that happenings become the right event log records and that records go where they should.
 * One shared list pairs what the builders return with the id, type and strings written out by
 * hand; one test compares the two, another reads the built message table and holds it against the
 * same list in both directions. The remaining tests cover the journal's change of state, the JSON
 * form of a record and the process-wide sink, which has to be emptied again after use.
 */
#include "eventlog/events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using eventlog::Event;
using eventlog::EventType;

struct EventCase {
  const char* name;
  Event event;
  Event expected;
};

const eventlog::OperationToCheck kPayment{7, "Pago", "1.55", "F-CRASH"};
// Empty amount and invoice are expected as "-", so the record still has four strings for the
// message's %1 to %4.
const eventlog::OperationToCheck kWithoutMembers{8, "Init", "", ""};
const eventlog::RestartFacts kRestart{"proxyzelka fault: EXCEPTION_ACCESS_VIOLATION", 1000, 2, 2, 5, 10};

// Built on the first call and kept for the whole run, so both tests that walk the list see the
// same events and the reference stays valid.
const std::vector<EventCase>& eventCases() {
  static const std::vector<EventCase> cases = {
      {"started", eventlog::started("1.2.0", "127.0.0.1:2704", "dllZelkaLatente.dll not loaded yet"),
       {1000, EventType::information, {"1.2.0", "127.0.0.1:2704", "dllZelkaLatente.dll not loaded yet"}}},
      {"library loaded", eventlog::libraryLoaded(R"(C:\p\dllZelkaLatente.dll)", "1.0.0.0", false),
       {1001, EventType::information, {R"(C:\p\dllZelkaLatente.dll)", "1.0.0.0", ""}}},
      {"simulator loaded", eventlog::libraryLoaded(R"(C:\p\dllZelkaLatente.dll)", "", true),
       {1001,
        EventType::information,
        {R"(C:\p\dllZelkaLatente.dll)", "-", "Es el simulador del terminal, no la biblioteca del fabricante."}}},
      {"not started", eventlog::notStarted("127.0.0.1:2704", "El puerto 2704 lo usa otro programa", "port 2704 ..."),
       {1100, EventType::error, {"127.0.0.1:2704", "El puerto 2704 lo usa otro programa", "port 2704 ..."}}},
      {"library not loaded", eventlog::libraryNotLoaded("dllZelkaLatente.dll", "Module not found."),
       {1101, EventType::error, {"dllZelkaLatente.dll", "Module not found."}}},
      {"export missing", eventlog::exportMissing("fnDllOperPinPad", "dllZelkaLatente.dll", "Procedure not found."),
       {1102, EventType::error, {"fnDllOperPinPad", "dllZelkaLatente.dll", "Procedure not found."}}},
      {"restarted", eventlog::restarted(kRestart),
       {1200, EventType::error, {"proxyzelka fault: EXCEPTION_ACCESS_VIOLATION", "1000", "2", "2", "5", "10"}}},
      {"crashed", eventlog::crashed("proxyzelka panic: boom"),
       {1201, EventType::error, {"proxyzelka panic: boom"}}},
      {"gave up", eventlog::gaveUp(kRestart),
       {1202, EventType::error, {"5", "10", "proxyzelka fault: EXCEPTION_ACCESS_VIOLATION"}}},
      {"interrupted", eventlog::interrupted(kPayment), {1300, EventType::warning, {"7", "Pago", "1.55", "F-CRASH"}}},
      {"outcome unknown", eventlog::outcomeUnknown(kPayment),
       {1301, EventType::warning, {"7", "Pago", "1.55", "F-CRASH"}}},
      {"an operation without amount or invoice", eventlog::interrupted(kWithoutMembers),
       {1300, EventType::warning, {"8", "Init", "-", "-"}}},
      {"journal not writable", eventlog::journalNotWritable("disk full"),
       {1400, EventType::error, {"disk full"}}},
      {"journal writable", eventlog::journalWritable(), {1401, EventType::information, {}}},
  };
  return cases;
}

TEST(EventsTest, EachHappeningHasItsIdTypeAndStrings) {
  for (const EventCase& c : eventCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event.id, c.expected.id);
    EXPECT_EQ(c.event.type, c.expected.type);
    EXPECT_EQ(c.event.strings, c.expected.strings);
  }
}

// The message table as windmc built it (MESSAGE_RESOURCE_DATA): its blocks of ids, each entry a
// length, a flag (1: UTF-16) and the text.
std::map<std::uint32_t, std::u16string> readMessageTable(const std::string& path) {
  // A file that cannot be opened leaves bytes empty, and the first at() then throws
  // std::out_of_range, which fails the test.
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Little-endian whatever the host: bytes B0 04 give 0x04B0, 1200. Without the unsigned char cast
  // a byte from 0x80 up could be sign-extended and spoil the high bits.
  auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
  };
  auto u32 = [&u16](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | std::uint32_t{u16(at + 2)} << 16); };
  std::map<std::uint32_t, std::u16string> messages;
  const std::uint32_t blocks = u32(0);
  for (std::uint32_t block = 0; block < blocks; ++block) {
    // Four bytes of block count come first, then 12 for each block: first id, last id, offset of
    // its entries from the start of the table. Block 1 therefore starts at 16.
    const std::size_t at = 4 + block * 12;
    std::size_t entry = u32(at + 8);
    for (std::uint32_t id = u32(at); id <= u32(at + 4); ++id) {
      // The length counts the whole entry, its four header bytes included, so adding it leads to
      // the next id's entry.
      const std::uint16_t length = u16(entry);
      EXPECT_EQ(u16(entry + 2), 1) << "message " << id << " is not UTF-16";
      std::u16string text;
      for (std::size_t c = entry + 4; c + 1 < entry + length && u16(c) != 0; c += 2) text += static_cast<char16_t>(u16(c));
      messages[id] = text;
      entry += length;
    }
  }
  return messages;
}

// The highest %n in a message's text: how many strings it shows.
std::size_t insertsIn(const std::u16string& text) {
  // The highest number counts, not how many there are: "%2 %1 %2" gives 2, and a text without
  // inserts gives 0.
  std::size_t highest = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%') continue;
    // %% is a literal percent sign. Both characters are passed over, or "%%1" would count as
    // insert 1.
    if (text[i + 1] == u'%') {
      ++i;
      continue;
    }
    std::size_t number = 0;
    for (std::size_t d = i + 1; d < text.size() && text[d] >= u'0' && text[d] <= u'9'; ++d)
      number = number * 10 + static_cast<std::size_t>(text[d] - u'0');
    highest = std::max(highest, number);
  }
  return highest;
}

TEST(EventsTest, TheMessageTableHasATextForEachEventShowingAllItsStrings) {
  const std::map<std::uint32_t, std::u16string> messages = readMessageTable(ZELKA_EVENT_MESSAGE_TABLE);
  ASSERT_FALSE(messages.empty());
  std::map<std::uint32_t, bool> used;
  for (const EventCase& c : eventCases()) {
    SCOPED_TRACE(c.name);
    const auto found = messages.find(c.event.id);
    ASSERT_NE(found, messages.end());
    EXPECT_EQ(insertsIn(found->second), c.event.strings.size());
    used[c.event.id] = true;
  }
  // used[id] adds a false entry for an id that no case has, so a text left without its event fails
  // here.
  for (const auto& [id, text] : messages) EXPECT_TRUE(used[id]) << "message " << id << " has no event";
  EXPECT_EQ(messages.at(eventlog::kInterrupted),
            u"La operación %1 (%2, importe %3, factura %4) quedó interrumpida: el programa terminó durante ella. "
            u"Compruebe el terminal.\n");
}

TEST(EventsTest, TheJournalsWriteStateGivesAnEventOnlyWhenWritingStopsOrStartsAgain) {
  struct Step {
    std::optional<std::string> failure;
    std::optional<Event> expected;
  };
  const std::vector<Step> steps = {
      {std::nullopt, std::nullopt},
      {"disk full", eventlog::journalNotWritable("disk full")},
      {"access denied", std::nullopt},  // still failing: told once
      {std::nullopt, eventlog::journalWritable()},
      {std::nullopt, std::nullopt},
      {"disk full", eventlog::journalNotWritable("disk full")},
  };
  // One watch goes through all steps, since its answer depends on what came before: a second
  // failure with another reason gives nothing, while the same "disk full" after a recovery is told
  // again.
  eventlog::JournalWriteWatch watch;
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(watch.next(steps[i].failure), steps[i].expected) << i;
}

TEST(EventsTest, ACallRecordHoldsTheCallsParametersAsJson) {
  EXPECT_EQ(eventlog::callRecord({1200, EventType::error, {"a \"b\"\\c\nd\te", "0"}}),
            R"({"source":"ZELKA proxy","type":1,"category":0,"id":1200,"strings":["a \"b\"\\c\u000ad\u0009e","0"]})");
  EXPECT_EQ(eventlog::callRecord(eventlog::journalWritable()),
            R"({"source":"ZELKA proxy","type":4,"category":0,"id":1401,"strings":[]})");
}

TEST(EventsTest, EventsGoToTheSinkSetAndNowhereWithout) {
  std::vector<Event> reported;
  eventlog::report(eventlog::journalWritable());
  eventlog::setSink([&reported](const Event& event) { reported.push_back(event); });
  eventlog::report(eventlog::crashed("x"));
  // The sink holds a reference to the local vector, so it has to go before the test ends; the
  // report after it also shows that an emptied sink receives nothing.
  eventlog::setSink({});
  eventlog::report(eventlog::journalWritable());
  EXPECT_EQ(reported, std::vector<Event>{eventlog::crashed("x")});
}

}  // namespace
