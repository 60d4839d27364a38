#include "http/peer.hpp"

#include <algorithm>
#include <thread>

namespace http {
namespace {

constexpr std::size_t kArrivedPieceBytes = 16 * 1024;
constexpr std::chrono::milliseconds kResetLookInterval{5};

}  // namespace

Peer::Peer(DeadlineStream& stream, ReadBuffer& buffer, std::chrono::milliseconds resetWait)
    : stream_(stream), buffer_(buffer), resetWait_(resetWait) {}

PeerSending Peer::takeInArrived() {
  for (;;) {
    const std::size_t room = std::min(buffer_.max_size() - buffer_.size(), kArrivedPieceBytes);
    if (room == 0) return PeerSending::open;
    const auto free = buffer_.prepare(room);
    const platform::Transfer arrived = stream_.receiveArrived(free.data(), free.size());
    switch (arrived.status) {
      case platform::TransferStatus::ok:
        if (arrived.bytes == 0) return PeerSending::open;
        buffer_.commit(arrived.bytes);
        break;
      case platform::TransferStatus::closed:
        return PeerSending::ended;
      case platform::TransferStatus::timedOut:
      case platform::TransferStatus::failed:
        return PeerSending::reset;
    }
  }
}

bool Peer::answerReached(PeerSending beforeTheAnswer) {
  // A client may close in the moment between that look and the write: a look once the answer is
  // out tells a client that was gone by then, as one whose sending had ended.
  const PeerSending afterTheAnswer = beforeTheAnswer == PeerSending::open ? takeInArrived() : beforeTheAnswer;
  if (afterTheAnswer != PeerSending::ended) return afterTheAnswer == PeerSending::open;
  const Clock::time_point deadline = Clock::now() + resetWait_;
  for (;;) {
    if (stream_.connectionReset()) return false;
    if (Clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kResetLookInterval);
  }
}

}  // namespace http
