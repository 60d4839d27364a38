#pragma once
// A browser sends a POST again by itself when a kept-alive connection closes without an answer, and
// a till that gave up waiting sends the same request again. An operation whose answer did not reach
// its client keeps that answer, so that the same request sent again gets it instead of a second
// payment. From before the busy flag is released until the server knows whether the answer was
// delivered, the answer is pending: the same request arriving then waits for it.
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

class ResendGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // Clients give up long before a customer finishes (30 s for common COM objects, 100 s for .NET),
  // and the cashier's retry may come minutes later.
  static constexpr std::chrono::minutes kKeptFor{10};
  // As long as the server gives an answer to go out.
  static constexpr std::chrono::seconds kPendingWaitLimit{120};

  struct KeptAnswer {
    OperationId id;
    int status;
    std::string body;
  };

 private:
  struct PendingAnswer {
    std::string operacion;
    std::string requestBody;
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
    Pending(ResendGuard& guard, std::string_view operacion, std::string_view requestBody);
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
  // request (same route, same body bytes) within kKeptFor. Any other request ends the wait: the
  // kept answer, and any answer still pending, are then never handed out.
  std::optional<KeptAnswer> take(std::string_view operacion, std::string_view requestBody);

  // A program start: nothing kept.
  void forgetAll();

 private:
  struct Kept {
    std::string operacion;
    std::string requestBody;
    KeptAnswer answer;
    Clock::time_point since;
  };

  PendingEntry addPending(std::string_view operacion, std::string_view requestBody);
  void settle(PendingEntry entry, std::optional<KeptAnswer> kept);
  bool samePending(std::string_view operacion, std::string_view requestBody) const;

  std::mutex lock_;
  std::condition_variable settled_;
  std::function<Clock::time_point()> now_;
  AwaitSettled await_;
  std::list<PendingAnswer> pending_;
  std::optional<Kept> kept_;
};

// The process's guard.
ResendGuard& resendGuard();

}  // namespace outcomes
