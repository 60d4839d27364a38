#pragma once
// The client of a connection as the server sees it between a request's head and its answer: what
// it has already sent, and whether it still reads.

#include <chrono>

#include "http/buffer_budget.hpp"
#include "http/deadline_stream.hpp"

namespace http {

// How the client's sending stands once what it has sent so far is taken in.
enum class PeerSending {
  open,   // it may send more (or there was no room to take in what it sent: it is not known)
  ended,  // its end of stream came: it closed its socket, or only its sending
  reset,  // the connection was reset
};

class Peer {
 public:
  // Bytes taken in go to the connection's read buffer, where the request's parser reads them in
  // their turn (the rest of the body, then a next request).
  Peer(DeadlineStream& stream, ReadBuffer& buffer, std::chrono::milliseconds resetWait);

  // Takes in what the client has already sent, as far as the buffer has room, without waiting for
  // more.
  PeerSending takeInArrived();

  // After an answer was written whole, given how the client's sending stood before it: whether it
  // went to a client that reads. One whose sending had ended has closed either its socket (gone: its
  // system answers the answer's bytes with a reset, looked for during resetWait) or only its sending
  // (it reads on). One still open is looked at again once the answer is out, for one that closed in
  // the moment before the write; open still, it is taken as reading: a client that reads its answer
  // and closes ends its sending only after the answer.
  bool answerReached(PeerSending beforeTheAnswer);

 private:
  DeadlineStream& stream_;
  ReadBuffer& buffer_;
  std::chrono::milliseconds resetWait_;
};

}  // namespace http
