#pragma once
// Sender commands that the full ring could not take yet. They reach the sender in the order
// control issued them, and no viewer can grow the list: a later command for a viewer merges
// with what already waits for it, and a viewer that leaves before the sender ever heard of it
// leaves nothing behind but its Bye, if it is sent away with one; such Byes are kept for as
// many viewers as there are slots, later ones dropped (their viewers still hear a Reject). So
// the list holds a few commands per viewer slot, one removal per address the sender still has
// a target for and at most MAX_VIEWERS Byes besides, and queueing scans no more than that.
#include <cstddef>
#include <deque>
#include <vector>

#include "app/ring.hpp"
#include "host/sender.hpp"

namespace glw {

class CommandBacklog {
 public:
  // Hands `command` to the ring, or keeps it when something already waits or the ring is full.
  // True when this command found nothing waiting and the ring full: a wait begins.
  bool submit(RingProducer<SenderCommand>& ring, SenderCommand command);
  // Hands what waits to the ring, oldest first, until the ring is full.
  void flush(RingProducer<SenderCommand>& ring);

  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }
  const std::deque<SenderCommand>& waiting() const { return waiting_; }

 private:
  // Pushes one command; hands it back in `command` when the ring is full.
  bool hand_over(RingProducer<SenderCommand>& ring, SenderCommand& command);
  void keep(SenderCommand command);
  bool sender_knows(const SocketAddr& address) const;
  // Waiting removals of viewers the sender never heard of: each is only there for its Bye.
  std::size_t farewells() const;

  std::deque<SenderCommand> waiting_;  // oldest first
  // Addresses the sender has a target for once it has applied what is already in the ring.
  std::vector<SocketAddr> known_;
};

}  // namespace glw
