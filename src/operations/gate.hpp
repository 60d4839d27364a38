#pragma once
// The one way a gated route is served. The gate runs every step itself, in this order: the
// request's Idempotency-Key, the busy flag, the body and its members, the same request sent again,
// the journal's start line, the library call, the flag released, the end line, the answer and
// whether it was delivered. A request refused on the way is answered in one place, which frees the
// busy flag if the request held it.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "exchange/exchange.hpp"
#include "outcomes/fingerprint.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/resend_guard.hpp"
#include "terminal/busy_flag.hpp"

namespace operations {

// The route's members, trimmed, in the order of their names; absent and null members are empty.
using MemberValues = std::span<const std::string_view>;

// A start's library call: what it returns is the answer.
using ReturningCall = std::int32_t (*)(MemberValues values);
// A payment or refund's library call, which writes its UTF-16LE result into xml, a zero-filled
// buffer of resultBufferUnits units.
using ResultCall = void (*)(MemberValues values, std::uint16_t* xml);

// A gated route: its name in the log, its operation as the journal records it, the members it
// reads (in the order it reads them) and the library call that turns their values into a result.
struct GatedRoute {
  std::string_view name;
  std::string_view operacion;
  std::span<const std::string_view> members;
  std::variant<ReturningCall, ResultCall> call;
};

// Cancelar calls passed to the library, counted just before each is passed. An operation is cut
// short only by one passed while its own library call ran: a count taken as its call starts and
// another as it returns tell it. A Cancelar still at the library from before (one sent for an earlier
// payment) or passed after the call returned did not cut it short.
struct CancelCounts {
  std::atomic<std::uint64_t> passedToLibrary{0};
};

// What the gated operations work with: the journal (the entry's, which the status page and the exit
// read too), the resend guard, the secret that keys the fingerprints of their Idempotency-Keys, the
// busy flag and the Cancelar calls at the library. The entry makes one for the process; a test
// makes its own.
struct GateState {
  GateState(outcomes::Journal& operationsJournal, const outcomes::FingerprintSecret& secret)
      : journal(operationsJournal), fingerprintSecret(secret) {}
  GateState(const GateState&) = delete;
  GateState& operator=(const GateState&) = delete;

  outcomes::Journal& journal;
  outcomes::ResendGuard resendGuard;
  const outcomes::FingerprintSecret fingerprintSecret;
  // Taken while a start, payment or refund is with the payment library, by one test-and-set, and
  // released by the request that took it; the result window closer only waits on it and reads it.
  terminal::BusyFlag opEnCurso;
  CancelCounts cancels;
};

// Serves one request of a gated route. What the library call (or anything after it) throws is
// recorded in the journal and thrown on, with the flag released.
void gated(GateState& state, const GatedRoute& route, exchange::ResponseWriter& w, exchange::Request& r);

}  // namespace operations
