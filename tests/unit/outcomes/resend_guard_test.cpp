// The resend guard: which request gets a kept answer, for how long, and the wait of a request sent
// again while its answer is still on its way.
#include "outcomes/resend_guard.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <variant>

namespace {

using namespace std::chrono_literals;
using outcomes::ResendGuard;

const std::string kBody = R"({"importe":"1","numero":"F-1"})";
const std::optional<std::string_view> kNoKey;

// A guard on a clock the test moves.
struct ClockedGuard {
  ClockedGuard() {
    guard.useTime([this] { return now; },
                  [](std::unique_lock<std::mutex>& hold, std::condition_variable& settled,
                     ResendGuard::Clock::time_point) { settled.wait_for(hold, 10s); });
  }
  void keepUndelivered(std::optional<std::string_view> key = kNoKey) {
    ResendGuard::Pending pending(guard, {"Pago", kBody, key});
    pending.settle({7, "answer"}, false, false);
  }

  ResendGuard::Clock::time_point now = ResendGuard::Clock::time_point{} + 1h;
  ResendGuard guard;
};

TEST(ResendGuardTest, OnlyTheSameRequestWithinTenMinutesGetsTheKeptAnswerOnce) {
  struct Case {
    const char* what;
    const char* operacion;
    std::string body;
    std::chrono::seconds after;
    bool kept;
  } const cases[] = {
      {"same request at once", "Pago", kBody, 0s, true},
      {"same request 9:59 later", "Pago", kBody, 599s, true},
      {"same request 10:01 later", "Pago", kBody, 601s, false},
      {"another body", "Pago", R"({"importe":"2","numero":"F-1"})", 1s, false},
      {"another route", "Devoluciontarjeta", kBody, 1s, false},
      {"a refused body", "Pago", "", 1s, false},
  };
  for (const Case& c : cases) {
    ClockedGuard clocked;
    clocked.keepUndelivered();
    clocked.now += c.after;
    const auto taken = clocked.guard.take({c.operacion, c.body, kNoKey});
    EXPECT_EQ(taken.has_value(), c.kept) << c.what;
    if (taken) {
      EXPECT_EQ(std::get<std::string>(taken->result), "answer") << c.what;
    }
    EXPECT_FALSE(clocked.guard.take({"Pago", kBody, kNoKey})) << c.what << ": forgotten either way";
  }
}

TEST(ResendGuardTest, AnAnswerThatReachedItsClientOrWasCutShortOrLeftUnsettledIsNotKept) {
  struct Case {
    const char* what;
    bool delivered;
    bool cutShort;
    bool settled;
  } const cases[] = {
      {"delivered", true, false, true},
      {"cut short by a Cancelar", false, true, true},
      {"ended by an exception before its delivery was known", false, false, false},
  };
  for (const Case& c : cases) {
    ClockedGuard clocked;
    {
      ResendGuard::Pending pending(clocked.guard, {"Pago", kBody, kNoKey});
      if (c.settled) pending.settle({7, "answer"}, c.delivered, c.cutShort);
    }
    EXPECT_FALSE(clocked.guard.take({"Pago", kBody, kNoKey})) << c.what;
  }
}

// The answer is pending from before the busy flag is released until its delivery is known; the same
// request arriving then gets it, however the two interleave.
TEST(ResendGuardTest, TheSameRequestSentWhileTheAnswerIsPendingWaitsForIt) {
  for (const bool delivered : {false, true}) {
    ResendGuard guard;
    std::promise<void> waiting;
    bool told = false;
    guard.useTime(ResendGuard::Clock::now, [&](std::unique_lock<std::mutex>& hold, std::condition_variable& settled,
                                               ResendGuard::Clock::time_point deadline) {
      if (!std::exchange(told, true)) waiting.set_value();
      settled.wait_until(hold, deadline);
    });
    auto pending = std::make_unique<ResendGuard::Pending>(guard, outcomes::GuardedRequest{"Pago", kBody, kNoKey});
    auto resent = std::async(std::launch::async, [&] { return guard.take({"Pago", kBody, kNoKey}); });
    ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
    pending->settle({7, "answer"}, delivered, false);
    ASSERT_EQ(resent.wait_for(10s), std::future_status::ready);
    const auto taken = resent.get();
    EXPECT_EQ(taken.has_value(), !delivered) << "delivered: " << delivered;
  }
}

TEST(ResendGuardTest, AnotherRequestWhileAnAnswerIsPendingMeansThatAnswerIsNeverHandedOut) {
  ClockedGuard clocked;
  ResendGuard::Pending pending(clocked.guard, {"Pago", kBody, kNoKey});
  EXPECT_FALSE(clocked.guard.take({"Pago", R"({"importe":"2","numero":"F-2"})", kNoKey}));
  pending.settle({7, "answer"}, false, false);
  EXPECT_FALSE(clocked.guard.take({"Pago", kBody, kNoKey}));
}

TEST(ResendGuardTest, AProgramStartForgetsEverything) {
  ClockedGuard clocked;
  clocked.keepUndelivered();
  clocked.guard.forgetAll();
  EXPECT_FALSE(clocked.guard.take({"Pago", kBody, kNoKey}));
}

// A till that learns the first payment was declined pays again with a new key and the same body: that
// is another payment, which must reach the PIN pad. The same key with the same route and body is the
// same request; a key and no key never are.
TEST(ResendGuardTest, AKeptAnswerGoesOnlyToARequestWithTheSameIdempotencyKey) {
  struct Case {
    const char* what;
    std::optional<std::string_view> keptFor;
    std::optional<std::string_view> sentWith;
    bool kept;
  } const cases[] = {
      {"the same key", "k-1", "k-1", true},
      {"no key either time", kNoKey, kNoKey, true},
      {"a new key", "k-1", "k-2", false},
      {"the key left out", "k-1", kNoKey, false},
      {"a key where there was none", kNoKey, "k-1", false},
      {"a key that differs in case", "k-1", "K-1", false},
  };
  for (const Case& c : cases) {
    ClockedGuard clocked;
    clocked.keepUndelivered(c.keptFor);
    EXPECT_EQ(clocked.guard.take({"Pago", kBody, c.sentWith}).has_value(), c.kept) << c.what;
  }
}

// A request with another key does not wait for a pending answer, and that answer is then never
// handed out.
TEST(ResendGuardTest, ARequestWithAnotherKeyDoesNotWaitForAPendingAnswer) {
  ResendGuard guard;
  ResendGuard::Clock::time_point now{};
  bool waited = false;
  guard.useTime([&] { return now; },
                [&](std::unique_lock<std::mutex>&, std::condition_variable&, ResendGuard::Clock::time_point deadline) {
                  waited = true;
                  now = deadline;
                });
  ResendGuard::Pending pending(guard, {"Pago", kBody, "k-1"});
  EXPECT_FALSE(guard.take({"Pago", kBody, "k-2"}));
  EXPECT_FALSE(waited);
  pending.settle({7, "answer"}, false, false);
  EXPECT_FALSE(guard.take({"Pago", kBody, "k-1"}));
}

}  // namespace
