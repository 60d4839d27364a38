#pragma once
// A browser sends a POST again by itself when a kept-alive connection closes without an answer.
// An operation whose answer did not reach its client keeps that answer for a moment, so that such a
// resend gets it instead of a second payment.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "operations/journal.hpp"

namespace operations {

class ResendGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kKeptFor{30};

  struct KeptAnswer {
    OperationId id;
    int status;
    std::string body;
  };

  // The answer of an operation that did not reach its client, with its request's route and body.
  void keep(std::string_view operacion, std::string_view requestBody, KeptAnswer answer, Clock::time_point now);

  // For every gated request that got to read its body (an empty one when it was refused): the
  // kept answer when this is the same request again (same route, same body bytes) within
  // kKeptFor. Any other request ends the wait: the kept answer is forgotten either way.
  std::optional<KeptAnswer> take(std::string_view operacion, std::string_view requestBody, Clock::time_point now);

 private:
  struct Kept {
    std::string operacion;
    std::string requestBody;
    KeptAnswer answer;
    Clock::time_point since;
  };

  std::mutex lock_;
  std::optional<Kept> kept_;
};

// The process's guard.
ResendGuard& resendGuard();

}  // namespace operations
