// The payment library binding: each export's arguments in its order, its thread, its result.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "fake_library.hpp"
#include "terminal/binding.hpp"
#include "terminal/library.hpp"
#include "terminal/library_exports.hpp"
#include "terminal/library_thread.hpp"
#include "thread_stack.hpp"

namespace {

using terminal::Word;

using Texts = std::vector<std::optional<std::string>>;

// The first count words as texts: nullopt for a null pointer.
Texts textsOf(const std::vector<Word>& words, std::size_t count) {
  Texts texts;
  for (std::size_t i = 0; i < count && i < words.size(); ++i) {
    if (words[i] == 0)
      texts.push_back(std::nullopt);
    else
      texts.push_back(std::string(reinterpret_cast<const char*>(words[i])));
  }
  return texts;
}

// Every export of the process's own library records the words it receives and returns returned_.
class Operations : public testing::Test {
 protected:
  void SetUp() override {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    for (const auto& [entry, textCount] : fake::kExportTexts) {
      library.bodies[entry.name] = [this, name = entry.name, textCount](std::span<const Word> arguments) {
        Received& got = received_[name];
        got.threads.insert(std::this_thread::get_id());
        got.stackBytes = testthread::currentStackBytes();
        got.words.assign(arguments.begin(), arguments.end());
        // Texts live only during the call: read them now.
        got.texts = textsOf(got.words, textCount);
        return returned_;
      };
    }
  }
  void TearDown() override {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies.clear();
  }

  struct Received {
    std::set<std::thread::id> threads;
    std::size_t stackBytes = 0;
    std::vector<Word> words;
    Texts texts;
  };
  std::map<std::string, Received> received_;
  std::vector<std::uint16_t> buffer_ = std::vector<std::uint16_t>(16);
  std::int32_t capacity_ = 524288;
  std::int32_t returned_ = 0;
};

TEST_F(Operations, EachExportGetsItsArgumentsInItsOrder) {
  terminal::fnDllIniZelkaLatente("com", "ter", "fir", "pue", "ver");
  terminal::_fnDllParaZelkaLatente();
  terminal::_fnDllCancelaOperPinPad();
  terminal::fnDllOperPinPad("imp", "fac", "PAGO", buffer_.data(), capacity_);
  terminal::fnDllOperComContable("ped", "rts", "imp", "fac", "DEVOLUCION", buffer_.data(), capacity_);
  terminal::fnDllOperComContableTerminal("ter", "ped", "imp", "fac", "DEVOLUCION", buffer_.data(), capacity_);
  terminal::fnDllComContableTrj("ped", "imp", "fac", buffer_.data(), capacity_);

  struct Case {
    const terminal::LibraryExport& entry;
    Texts texts;
    bool buffer;
  };
  const Case cases[] = {
      {terminal::kIniZelkaLatente, {"com", "ter", "fir", "pue", "ver"}, false},
      {terminal::kParaZelkaLatente, {}, false},
      {terminal::kCancelaOperPinPad, {}, false},
      {terminal::kOperPinPad, {"imp", "fac", "PAGO"}, true},
      {terminal::kOperComContable, {"ped", "rts", "imp", "fac", "DEVOLUCION"}, true},
      {terminal::kOperComContableTerminal, {"ter", "ped", "", "imp", "fac", "DEVOLUCION"}, true},
      {terminal::kComContableTrj, {"imp", "fac", "ped", ""}, true},
  };
  ASSERT_EQ(std::size(cases), terminal::kLibraryExports.size());
  ASSERT_EQ(received_.size(), std::size(cases));
  for (const Case& expected : cases) {
    const char* name = expected.entry.name;
    const Received& got = received_[name];
    EXPECT_EQ(got.texts, expected.texts) << name;
    const std::size_t words = expected.texts.size() + (expected.buffer ? 2 : 0);
    EXPECT_EQ(expected.entry.words, words) << name << ": the exports table";
    ASSERT_EQ(got.words.size(), words) << name;
    if (expected.buffer) {
      EXPECT_EQ(got.words[words - 2], reinterpret_cast<Word>(buffer_.data())) << name;
      EXPECT_EQ(got.words[words - 1], Word(capacity_)) << name;
    }
  }
}

TEST_F(Operations, GatedExportsShareOneKeptThreadAndStopAndCancelHaveOneEach) {
  for (int round = 0; round < 2; ++round) {
    terminal::fnDllIniZelkaLatente("", "", "", "", "");
    terminal::_fnDllParaZelkaLatente();
    terminal::_fnDllCancelaOperPinPad();
    terminal::fnDllOperPinPad("", "", "", buffer_.data(), capacity_);
    terminal::fnDllOperComContable("", "", "", "", "", buffer_.data(), capacity_);
    terminal::fnDllOperComContableTerminal("", "", "", "", "", buffer_.data(), capacity_);
    terminal::fnDllComContableTrj("", "", "", buffer_.data(), capacity_);
  }
  ASSERT_EQ(received_.size(), 7u);
  std::map<std::string, std::set<std::thread::id>> threadsByRole;
  for (const auto& [name, got] : received_) {
    const std::string role = name == "fnDllParaZelkaLatente" || name == "fnDllCancelaOperPinPad" ? name : "gated";
    threadsByRole[role].insert(got.threads.begin(), got.threads.end());
    EXPECT_GE(got.stackBytes, terminal::kLibraryStackBytes) << name;
  }
  std::set<std::thread::id> all{std::this_thread::get_id()};
  for (const auto& [role, threads] : threadsByRole) {
    ASSERT_EQ(threads.size(), 1u) << role;
    all.insert(*threads.begin());
  }
  EXPECT_EQ(all.size(), 4u) << "the three library threads and the caller's are four threads";
}

TEST_F(Operations, EmptyTextIsOneZeroByteAndATextWithAZeroByteIsANullPointer) {
  using namespace std::string_view_literals;
  terminal::fnDllOperPinPad(""sv, "a\0b"sv, "PAGO"sv, buffer_.data(), capacity_);
  EXPECT_EQ(received_["fnDllOperPinPad"].texts, (Texts{"", std::nullopt, "PAGO"}));
  EXPECT_EQ(received_["fnDllOperPinPad"].words.back(), Word(capacity_));
  terminal::fnDllIniZelkaLatente("\0"sv, ""sv, "firma\0"sv, "x"sv, ""sv);
  EXPECT_EQ(received_["fnDllIniZelkaLatente"].texts, (Texts{std::nullopt, "", std::nullopt, "x", ""}));
}

TEST_F(Operations, ResultsAreSigned32BitIntegers) {
  for (std::int32_t value : {0, 1, -1, 2147483647, -2147483647 - 1}) {
    returned_ = value;
    EXPECT_EQ(terminal::_fnDllParaZelkaLatente(), value);
    EXPECT_EQ(terminal::_fnDllCancelaOperPinPad(), value);
    EXPECT_EQ(terminal::fnDllIniZelkaLatente("", "", "", "", ""), value);
  }
}

TEST_F(Operations, CancelReachesTheLibraryWhileAPaymentRuns) {
  fake::HeldExport payment;
  {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies["fnDllOperPinPad"] = payment.body();
    library.bodies["fnDllCancelaOperPinPad"] = [&](std::span<const Word>) {
      payment.release();
      return 7;
    };
  }
  auto paymentCall = std::async(std::launch::async, [&] {
    terminal::fnDllOperPinPad("1", "2", "PAGO", buffer_.data(), capacity_);
    return payment.released();
  });
  ASSERT_TRUE(payment.waitUntilEntered());
  EXPECT_EQ(terminal::_fnDllCancelaOperPinPad(), 7);
  EXPECT_TRUE(paymentCall.get()) << "the payment returned before the cancel reached the library";
}

// A stop that waited behind the held cancel would come only after the cancel had returned.
TEST_F(Operations, StopReachesTheLibraryWhileAPaymentAndACancelAreHeld) {
  fake::HeldExport payment, cancel;
  {
    fake::Library& library = fake::library("dllZelkaLatente.dll");
    std::lock_guard hold(fake::lock());
    library.bodies["fnDllOperPinPad"] = payment.body();
    library.bodies["fnDllCancelaOperPinPad"] = cancel.body();
    library.bodies["fnDllParaZelkaLatente"] = [](std::span<const Word>) { return 9; };
  }
  auto paymentCall =
      std::async(std::launch::async, [&] { terminal::fnDllOperPinPad("1", "2", "PAGO", buffer_.data(), capacity_); });
  ASSERT_TRUE(payment.waitUntilEntered());
  auto cancelCall = std::async(std::launch::async, [] { return terminal::_fnDllCancelaOperPinPad(); });
  ASSERT_TRUE(cancel.waitUntilEntered());
  EXPECT_EQ(terminal::_fnDllParaZelkaLatente(), 9);
  EXPECT_EQ(cancelCall.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(paymentCall.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  cancel.release();
  payment.release();
  EXPECT_EQ(cancelCall.get(), 0);
  paymentCall.get();
}

}  // namespace
