#pragma once
// A browser sends a POST again by itself when a kept-alive connection closes without an answer, and
// a till that gave up waiting sends the same request again. An operation whose answer did not reach
// its client keeps that answer, so that the same request sent again gets it instead of a second
// payment. From before the busy flag is released until the server knows whether the answer was
// delivered, the answer is pending: the same request arriving then waits for it. The same request is
// the same route, body bytes and Idempotency-Key: a till that pays again with a new key after
// learning that the first payment failed must reach the PIN pad, and a request with a key never
// takes the answer of one without (nor the other way round).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "outcomes/journal.hpp"

namespace outcomes {

// A gated request as the guard tells it from another.
struct GuardedRequest {
  std::string_view operacion;
  std::string_view body;
  std::optional<std::string_view> idempotencyKey;  // nullopt: sent without one

  bool operator==(const GuardedRequest&) const = default;
};

class ResendGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // Clients give up long before a customer finishes (30 s for common COM objects, 100 s for .NET),
  // and the cashier's retry may come minutes later.
  static constexpr std::chrono::minutes kKeptFor{10};
  // As long as the server gives an answer to go out.
  static constexpr std::chrono::seconds kPendingWaitLimit{120};

  // What the operation ended with, not its rendered bytes: the same request sent again may ask for
  // another form of the answer.
  struct KeptAnswer {
    OperationId id;
    OperationResult result;
  };

 private:
  // A request as the guard keeps it, after the request itself has gone.
  struct HeldRequest {
    std::string operacion;
    std::string body;
    std::optional<std::string> idempotencyKey;

    explicit HeldRequest(const GuardedRequest& request);
    GuardedRequest view() const { return {operacion, body, idempotencyKey}; }
  };
  struct PendingAnswer {
    HeldRequest request;
    bool superseded = false;  // another request came meanwhile: never kept
  };
  using PendingEntry = std::list<PendingAnswer>::iterator;

 public:

  // How a request waits for a pending answer to settle, until the deadline at the latest: on the
  // condition variable, with the lock held around the wait as for std::condition_variable.
  using AwaitSettled =
      std::function<void(std::unique_lock<std::mutex>& hold, std::condition_variable& settled, Clock::time_point deadline)>;

  ResendGuard();
  // The clock and the wait (a simulation runs on a clock and a scheduler of its own).
  void useTime(std::function<Clock::time_point()> now, AwaitSettled await);

  // An answer from before the busy flag is released until its delivery is known (settle). If it
  // ends without settle (an exception), nothing is kept.
  class Pending {
   public:
    Pending(ResendGuard& guard, const GuardedRequest& request);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // The delivery is known: an answer that did not reach its client is kept, unless a Cancelar
    // cut its operation short (the cashier's retry then reaches the PIN pad again).
    void settle(KeptAnswer answer, bool delivered, bool cutShortByCancel);

   private:
    ResendGuard& guard_;
    PendingEntry entry_;
    bool settled_ = false;
  };

  // For every gated request that got to read its body (an empty one when it was refused): waits
  // while the same request's answer is pending, then gives the kept answer when this is the same
  // request (same route, body bytes and key) within kKeptFor. Any other request ends the wait: the
  // kept answer, and any answer still pending, are then never handed out.
  std::optional<KeptAnswer> take(const GuardedRequest& request);

  // A program start: nothing kept.
  void forgetAll();

 private:
  struct Kept {
    HeldRequest request;
    KeptAnswer answer;
    Clock::time_point since;
  };

  PendingEntry addPending(const GuardedRequest& request);
  void settle(PendingEntry entry, std::optional<KeptAnswer> kept);
  bool samePending(const GuardedRequest& request) const;

  std::mutex lock_;
  std::condition_variable settled_;
  std::function<Clock::time_point()> now_;
  AwaitSettled await_;
  std::list<PendingAnswer> pending_;
  std::optional<Kept> kept_;
};

}  // namespace outcomes
