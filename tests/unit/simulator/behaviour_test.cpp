// The terminal simulator's behaviour settings, result texts and call journal.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "simulator/behaviour.hpp"

namespace {

using simulator::Behaviour;
using simulator::Outcome;

Behaviour behaviourFrom(std::map<std::string, std::string, std::less<>> settings) {
  return simulator::readBehaviour([&settings](std::string_view name) -> std::optional<std::string> {
    auto found = settings.find(name);
    if (found == settings.end()) return std::nullopt;
    return found->second;
  });
}

TEST(SimulatorSettings, DefaultsApproveAtOnceWithTheWindow) {
  const Behaviour behaviour = behaviourFrom({});
  EXPECT_EQ(behaviour.outcome, Outcome::approved);
  EXPECT_EQ(behaviour.delay.count(), 0);
  EXPECT_EQ(behaviour.cancelDelay.count(), 0);
  EXPECT_TRUE(behaviour.showWindow);
  EXPECT_FALSE(behaviour.resultUnits);
  EXPECT_FALSE(behaviour.rawUnits);
  EXPECT_EQ(behaviour.returnValue, 0);
  EXPECT_EQ(behaviour.crashExport, "");
  EXPECT_EQ(behaviour.journalPath, "");
  EXPECT_EQ(behaviour.companionCommand, "");
}

TEST(SimulatorSettings, ReadsEveryVariable) {
  const Behaviour behaviour = behaviourFrom({{"ZELKA_SIM_OUTCOME", "cancelled"},
                                             {"ZELKA_SIM_DELAY_MS", "2500"},
                                             {"ZELKA_SIM_CANCEL_DELAY_MS", "4000"},
                                             {"ZELKA_SIM_WINDOW", "0"},
                                             {"ZELKA_SIM_RESULT_UNITS", "524288"},
                                             {"ZELKA_SIM_RAW_UNITS", "0041 d800,DC00  fffe"},
                                             {"ZELKA_SIM_RETURN", "-1"},
                                             {"ZELKA_SIM_CRASH", "fnDllOperPinPad"},
                                             {"ZELKA_SIM_JOURNAL", "C:\\j\\calls.txt"},
                                             {"ZELKA_SIM_COMPANION", "companion.exe --stay"}});
  EXPECT_EQ(behaviour.outcome, Outcome::cancelled);
  EXPECT_EQ(behaviour.delay.count(), 2500);
  EXPECT_EQ(behaviour.cancelDelay.count(), 4000);
  EXPECT_FALSE(behaviour.showWindow);
  EXPECT_EQ(behaviour.resultUnits, 524288u);
  EXPECT_EQ(behaviour.rawUnits, (std::vector<std::uint16_t>{0x41, 0xD800, 0xDC00, 0xFFFE}));
  EXPECT_EQ(behaviour.returnValue, -1);
  EXPECT_EQ(behaviour.crashExport, "fnDllOperPinPad");
  EXPECT_EQ(behaviour.journalPath, "C:\\j\\calls.txt");
  EXPECT_EQ(behaviour.companionCommand, "companion.exe --stay");
}

TEST(SimulatorSettings, UnreadableValuesKeepTheDefaults) {
  const Behaviour behaviour = behaviourFrom({{"ZELKA_SIM_OUTCOME", "Approved"},
                                             {"ZELKA_SIM_DELAY_MS", "-5"},
                                             {"ZELKA_SIM_CANCEL_DELAY_MS", "1s"},
                                             {"ZELKA_SIM_RESULT_UNITS", "12x"},
                                             {"ZELKA_SIM_RAW_UNITS", "0041 10000"},
                                             {"ZELKA_SIM_RETURN", "4294967295"}});
  EXPECT_EQ(behaviour.outcome, Outcome::approved);
  EXPECT_EQ(behaviour.delay.count(), 0);
  EXPECT_EQ(behaviour.cancelDelay.count(), 0);
  EXPECT_FALSE(behaviour.resultUnits);
  EXPECT_FALSE(behaviour.rawUnits);
  EXPECT_EQ(behaviour.returnValue, 0);
}

TEST(SimulatorSettings, SettingsFileLines) {
  const auto settings = simulator::parseSettings("# outcome\r\nZELKA_SIM_OUTCOME=denied\r\n\nbad line\nA=b=c\nA2=\n");
  EXPECT_EQ(settings, (std::map<std::string, std::string, std::less<>>{
                          {"ZELKA_SIM_OUTCOME", "denied"}, {"A", "b=c"}, {"A2", ""}}));
}

TEST(SimulatorTestAmounts, TheLastTwoDigitsChooseWhateverTheSeparator) {
  using simulator::TestAmount;
  const struct Case {
    const char* amount;
    TestAmount chosen;
  } cases[] = {{"10.51", TestAmount::denied},         {"10,51", TestAmount::denied},
               {"1051", TestAmount::denied},          {"51", TestAmount::denied},
               {"0.52", TestAmount::cancelled},       {"7'000,53", TestAmount::slowApproval},
               {"12.54", TestAmount::noClosingZero},  {"12.55", TestAmount::accessViolation},
               {"12.50", TestAmount::none},           {"12.56", TestAmount::none},
               {"15.1", TestAmount::none},            {"5", TestAmount::none},
               {"", TestAmount::none},                {"10.51 ", TestAmount::none},
               {"10.5a", TestAmount::none},           {"\xD9\xA5\xD9\xA1", TestAmount::none},
               {"10.-1", TestAmount::none},           {"10.+1", TestAmount::none}};
  for (const Case& c : cases) EXPECT_EQ(simulator::testAmountOf(c.amount), c.chosen) << c.amount;
}

TEST(SimulatorTestAmounts, EachChoosesItsBehaviourForTheExportCalled) {
  const Behaviour plain = behaviourFrom({});
  EXPECT_EQ(simulator::withTestAmount(plain, "1.51", "fnDllOperPinPad", 100).outcome, Outcome::denied);
  EXPECT_EQ(simulator::withTestAmount(plain, "1.52", "fnDllOperPinPad", 100).outcome, Outcome::cancelled);

  const Behaviour slow = simulator::withTestAmount(plain, "1.53", "fnDllOperPinPad", 100);
  EXPECT_EQ(slow.delay, std::chrono::seconds(10));
  EXPECT_EQ(slow.outcome, Outcome::approved);

  const Behaviour full = simulator::withTestAmount(plain, "1.54", "fnDllComContableTrj", 524288);
  EXPECT_EQ(full.resultUnits, 524288u);
  EXPECT_EQ(full.outcome, Outcome::approved);

  EXPECT_EQ(simulator::withTestAmount(plain, "1.55", "fnDllOperComContable", 100).crashExport, "fnDllOperComContable");

  const Behaviour approved = simulator::withTestAmount(plain, "1.50", "fnDllOperPinPad", 100);
  EXPECT_EQ(approved.outcome, Outcome::approved);
  EXPECT_EQ(approved.delay.count(), 0);
  EXPECT_FALSE(approved.resultUnits);
  EXPECT_EQ(approved.crashExport, "");
}

TEST(SimulatorTestAmounts, ASettingOfTheSameKindWinsOverTheAmount) {
  const Behaviour set = behaviourFrom({{"ZELKA_SIM_OUTCOME", "approved"},
                                       {"ZELKA_SIM_DELAY_MS", "0"},
                                       {"ZELKA_SIM_RESULT_UNITS", "40"},
                                       {"ZELKA_SIM_CRASH", "fnDllParaZelkaLatente"}});
  EXPECT_EQ(simulator::withTestAmount(set, "1.51", "fnDllOperPinPad", 100).outcome, Outcome::approved);
  EXPECT_EQ(simulator::withTestAmount(set, "1.52", "fnDllOperPinPad", 100).outcome, Outcome::approved);
  EXPECT_EQ(simulator::withTestAmount(set, "1.53", "fnDllOperPinPad", 100).delay.count(), 0);
  EXPECT_EQ(simulator::withTestAmount(set, "1.54", "fnDllOperPinPad", 100).resultUnits, 40u);
  EXPECT_EQ(simulator::withTestAmount(set, "1.55", "fnDllOperPinPad", 100).crashExport, "fnDllParaZelkaLatente");

  // A setting of another kind leaves the amount its say; one that cannot be read is not given.
  const Behaviour other = behaviourFrom({{"ZELKA_SIM_DELAY_MS", "3000"}, {"ZELKA_SIM_OUTCOME", "Denied"}});
  const Behaviour deniedLater = simulator::withTestAmount(other, "1.51", "fnDllOperPinPad", 100);
  EXPECT_EQ(deniedLater.outcome, Outcome::denied);
  EXPECT_EQ(deniedLater.delay.count(), 3000);
  const Behaviour cancelledSlow =
      simulator::withTestAmount(behaviourFrom({{"ZELKA_SIM_OUTCOME", "cancelled"}}), "1.53", "fnDllOperPinPad", 100);
  EXPECT_EQ(cancelledSlow.outcome, Outcome::cancelled);
  EXPECT_EQ(cancelledSlow.delay, std::chrono::seconds(10));
}

std::string utf8(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

TEST(SimulatorResult, XmlNamesTheOutcomeAndTheOperation) {
  struct Case {
    Outcome outcome;
    const char* state;
    const char* title;
  } cases[] = {{Outcome::approved, "<Estado>AUTORIZADA</Estado>", "Operaci\xC3\xB3n Autorizada"},
               {Outcome::denied, "<Estado>DENEGADA</Estado>", "Operaci\xC3\xB3n Denegada"},
               {Outcome::cancelled, "<Estado>CANCELADA</Estado>", "Error Transacci\xC3\xB3n cancelada"}};
  for (const Case& c : cases) {
    const std::string xml = utf8(simulator::resultText(Behaviour{}, c.outcome, "PAGO", 42));
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>")) << xml;
    EXPECT_NE(xml.find(c.state), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Mensaje>" + std::string(c.title) + "</Mensaje>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Operacion>PAGO</Operacion>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<RTS>000000000042</RTS>"), std::string::npos) << xml;
    EXPECT_EQ(simulator::outcomeTitle(c.outcome), c.title);
  }
}

TEST(SimulatorResult, ChosenLengthPadsTheXmlOrRepeatsTheRawUnits) {
  Behaviour behaviour;
  behaviour.resultUnits = 1000;
  const std::u16string padded = simulator::resultText(behaviour, Outcome::approved, "PAGO", 1);
  ASSERT_EQ(padded.size(), 1000u);
  const std::size_t end = padded.find(u"</RespuestaTerminal>");
  ASSERT_NE(end, std::u16string::npos);
  EXPECT_EQ(padded.find_first_not_of(u' ', end + 20), std::u16string::npos);

  behaviour.rawUnits = std::vector<std::uint16_t>{0x41, 0xD800, 0x42};
  behaviour.resultUnits = 7;
  EXPECT_EQ(simulator::resultText(behaviour, Outcome::approved, "PAGO", 1), u"A\xD800" u"BA\xD800" u"BA");
  behaviour.resultUnits.reset();
  EXPECT_EQ(simulator::resultText(behaviour, Outcome::approved, "PAGO", 1), u"A\xD800" u"B");
}

TEST(SimulatorResult, WritesWithinTheCapacity) {
  struct Case {
    std::u16string text;
    bool exactLength;
    std::vector<std::uint16_t> buffer;  // after writing into 4 units of 0x7777
  } cases[] = {
      {u"ab", false, {'a', 'b', 0, 0x7777}},
      {u"abc", false, {'a', 'b', 'c', 0}},
      {u"abcdef", false, {'a', 'b', 'c', 0}},
      {u"abc", true, {'a', 'b', 'c', 0}},
      {u"abcd", true, {'a', 'b', 'c', 'd'}},
      {u"abcdef", true, {'a', 'b', 'c', 'd'}},
      {u"", false, {0, 0x7777, 0x7777, 0x7777}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> buffer(4, 0x7777);
    simulator::writeResult(c.text, c.exactLength, buffer.data(), 4);
    EXPECT_EQ(buffer, c.buffer);
  }
  std::vector<std::uint16_t> untouched(2, 0x7777);
  simulator::writeResult(u"ab", true, untouched.data(), 0);
  simulator::writeResult(u"ab", true, untouched.data(), -1);
  simulator::writeResult(u"ab", true, nullptr, 4);
  EXPECT_EQ(untouched, (std::vector<std::uint16_t>{0x7777, 0x7777}));
}

TEST(SimulatorJournal, RecordsArgumentsAsReceivedAndTheCaller) {
  std::vector<std::uint16_t> zeroed(8), written(8);
  written[7] = 1;
  const simulator::Caller beforeAnyStart{7, std::nullopt};
  EXPECT_EQ(simulator::journalCall("fnDllOperPinPad",
                                   {simulator::TextArgument{"1\xC3\xB3"}, simulator::TextArgument{nullptr},
                                    simulator::TextArgument{""}, simulator::BufferArgument{zeroed.data(), 8},
                                    std::int32_t{8}},
                                   beforeAnyStart),
            "{\"event\": \"call\", \"export\": \"fnDllOperPinPad\", \"arguments\": [\"31c3b3\", null, \"\", "
            "{\"zeroed\": true}, 8], \"thread\": 7, \"start_window\": null}\n");
  EXPECT_EQ(simulator::journalCall("fnDllComContableTrj",
                                   {simulator::BufferArgument{written.data(), 8}, simulator::BufferArgument{nullptr, 8},
                                    std::int32_t{-3}},
                                   {4294967295u, false}),
            "{\"event\": \"call\", \"export\": \"fnDllComContableTrj\", \"arguments\": [{\"zeroed\": false}, null, "
            "-3], \"thread\": 4294967295, \"start_window\": false}\n");
  EXPECT_EQ(simulator::journalCall("fnDllParaZelkaLatente", {}, {12, true}),
            "{\"event\": \"call\", \"export\": \"fnDllParaZelkaLatente\", \"arguments\": [], \"thread\": 12, "
            "\"start_window\": true}\n");
  EXPECT_EQ(simulator::journalReturn("fnDllOperPinPad", simulator::outcomeName(Outcome::cancelled)),
            "{\"event\": \"return\", \"export\": \"fnDllOperPinPad\", \"outcome\": \"cancelled\"}\n");
  EXPECT_EQ(simulator::journalReturn("fnDllCancelaOperPinPad", -1),
            "{\"event\": \"return\", \"export\": \"fnDllCancelaOperPinPad\", \"value\": -1}\n");
  EXPECT_EQ(simulator::journalWindow("fnDllOperPinPad", 1797500000123),
            "{\"event\": \"window\", \"export\": \"fnDllOperPinPad\", \"shown\": 1797500000123}\n");
}

TEST(SimulatorPinPad, CancelEndsTheWaitingOperationOnly) {
  simulator::PinPad pinPad;
  pinPad.cancel();
  EXPECT_FALSE(pinPad.waitAtPinPad(std::chrono::milliseconds(1))) << "an earlier cancel must not end a later payment";

  auto waiting = std::async(std::launch::async, [&] { return pinPad.waitAtPinPad(std::chrono::seconds(30)); });
  const auto started = std::chrono::steady_clock::now();
  while (waiting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    pinPad.cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

}  // namespace
