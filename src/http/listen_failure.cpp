#include "http/listen_failure.hpp"

#include <boost/system/errc.hpp>

namespace http {
namespace {

bool collides(const ListeningSocket& row, const boost::asio::ip::tcp::endpoint& endpoint, bool dualStack) {
  const boost::asio::ip::address wanted = endpoint.address();
  if (row.port != endpoint.port()) return false;
  if (dualStack) return true;
  if (row.address.is_v4() != wanted.is_v4()) return false;
  return row.address == wanted || row.address.is_unspecified() || wanted.is_unspecified();
}

}  // namespace

std::optional<unsigned long> listeningProcess(std::span<const ListeningSocket> table,
                                              const boost::asio::ip::tcp::endpoint& endpoint, bool dualStack) {
  std::optional<unsigned long> found;
  for (const ListeningSocket& row : table) {
    if (!collides(row, endpoint, dualStack)) continue;
    if (row.processId != 0) return row.processId;
    found = 0;
  }
  return found;
}

PortRefusal classify(const ListenFailure& failure, const HolderLookup& findHolder) {
  namespace errc = boost::system::errc;
  if (failure.step != ListenFailure::Step::bind) return {};
  if (failure.error == errc::address_in_use) return {RefusalReason::inUse, findHolder(failure).owner};
  // A program that keeps the port to itself (SO_EXCLUSIVEADDRUSE) is refused the same way as a
  // range that the system keeps: only the table tells them apart.
  if (failure.error == errc::permission_denied) {
    PortHolder holder = findHolder(failure);
    if (holder.listening) return {RefusalReason::inUse, std::move(holder.owner)};
    return {RefusalReason::reservedRange, std::nullopt};
  }
  if (failure.error == errc::address_not_available) return {RefusalReason::notThisMachine, std::nullopt};
  return {};
}

}  // namespace http
