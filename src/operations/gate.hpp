#pragma once
// The steps every gated route takes before its own work: the request's Idempotency-Key, the busy
// flag, the body and its members, the same request sent again, the journal's start line. A request
// refused on the way is answered in one place, which frees the busy flag if the request held it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "exchange/exchange.hpp"
#include "outcomes/journal.hpp"
#include "outcomes/resend_guard.hpp"

namespace operations {

// A gated route: its name in the log, its operation as the journal records it, and the members it
// reads, in the order it reads them.
struct GatedRoute {
  std::string_view name;
  std::string_view operacion;
  std::span<const std::string_view> members;
};

// The route's members, trimmed, in the order of their names; absent and null members are empty.
using MemberValues = std::span<const std::string_view>;

class BusyFlagHold;

// One gated operation as the journal and the resend guard see it, from its start line on.
class RecordedOperation {
 public:
  RecordedOperation(const GatedRoute& route, const outcomes::GuardedRequest& request, outcomes::OperationId id,
                    BusyFlagHold& flag);

  // Just before the library call: from now on a failure leaves the outcome unknown. Notes the
  // Cancelar calls that have come back from the library so far.
  void callingLibrary();
  // The busy flag released, the answer pending until its delivery is known.
  void releaseFlag();
  // Records the end, on the disk before the first byte of the answer, then answers.
  void answer(exchange::ResponseWriter& w, int status, std::string body, const outcomes::OperationResult& result);

  // The library or its export could not be reached: it was not called, and no answer goes out.
  void libraryNotCalled(std::string_view error);
  // Any other failure on the way: after the library call, what the library did is not known.
  void failed(std::string_view error);

 private:
  // Whether a Cancelar was at the library at any moment of the call.
  bool cutShortByCancel() const;

  GatedRoute route_;
  outcomes::GuardedRequest request_;
  outcomes::OperationId id_;
  BusyFlagHold& flag_;
  bool libraryCalled_ = false;
  std::uint64_t cancelsBackBeforeCall_ = 0;
  std::unique_ptr<outcomes::ResendGuard::Pending> pending_;
};

// A gated route's own work once its request got through, with the flag held and its start line on
// the disk: the library call between record.callingLibrary() and record.releaseFlag(), then the
// answer through record.
using GatedOperation = std::function<void(MemberValues values, RecordedOperation& record)>;

// Serves one request of a gated route. What the operation throws is recorded in the journal and
// thrown on, with the flag released.
void gated(const GatedRoute& route, exchange::ResponseWriter& w, exchange::Request& r, const GatedOperation& operation);

// A Cancelar at the library, from just before it is passed there until its call has come back,
// however it comes back: an operation at the library at any moment of that time may have been cut
// short by it, also when the cancel comes back after the operation has.
class CancelAtLibrary {
 public:
  CancelAtLibrary();
  ~CancelAtLibrary();
  CancelAtLibrary(const CancelAtLibrary&) = delete;
  CancelAtLibrary& operator=(const CancelAtLibrary&) = delete;
};

}  // namespace operations
