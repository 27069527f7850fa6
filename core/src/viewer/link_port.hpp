#pragma once
// What finding the host and the receiver need of the viewer link: sealed sends, one receive at
// a time, connecting, and a bounded wait on traffic or a deadline, all on the link's clock.
// ViewerLink is the real one; tests drive the same code through a scripted stand-in.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/io_error.hpp"
#include "proto/messages.hpp"
#include "proto/reassembly.hpp"
#include "viewer/link_codec.hpp"

namespace glw {

// The most one turn of a receive loop takes from the link before it looks at its stop flag,
// timers and deadlines: whoever keeps the socket full cannot starve them. Finding the host
// stays under the shortest jitter wait. The receiver, which knows its stream's wait, stops at
// half of that, so no batch outlasts a frame's wait, and after RECEIVER_BATCH_US at the latest,
// so that the long waits of low frame rates do not keep it longer from its stop flag and timers.
inline constexpr std::size_t RECV_BATCH_DATAGRAMS = 256;
inline constexpr std::uint64_t RECV_BATCH_US = MIN_JITTER_WAIT_US / 2;
inline constexpr std::uint64_t RECEIVER_BATCH_US = 5'000;

class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // The link's clock, µs.
  virtual std::uint64_t now() = 0;
  virtual bool has_peer() const = 0;
  // Sealed, to the connected peer; send errors are logged and dropped.
  virtual void send_control(const Message& message) = 0;
  // Sealed, to the peer when there is one, else to `to`.
  virtual void send_control_to(const Message& message, const std::optional<SocketAddr>& to) = 0;
  // Unsealed bytes to `to` (to the peer when there is one).
  virtual void send_unsealed_to(std::span<const std::uint8_t> bytes, const SocketAddr& to) = 0;
  // One receive into `buffer` (2048 bytes).
  virtual RecvOutcome recv(std::span<std::uint8_t> buffer) = 0;
  virtual IoResult<void> connect(const SocketAddr& peer) = 0;
  // Returns at once when the deadline has passed; else waits for traffic or the deadline, at most
  // 50 ms.
  virtual void wait_until(std::uint64_t deadline) = 0;
};

// The gap between the two Byes that end a watch or give up a place the host holds for us.
inline constexpr std::uint64_t BYE_GAP_US = 10'000;

// Bye, then the same Bye again 10 ms later; what arrives meanwhile is dropped.
inline void say_bye_twice(LinkPort& link, const Bye& bye) {
  link.send_control(Message{bye});
  const std::uint64_t until = link.now() + BYE_GAP_US;
  std::array<std::uint8_t, RECV_BUFFER_SIZE> scratch;
  while (link.now() < until) {
    link.wait_until(until);
    // A wait ends early on traffic: drop what came, a bounded batch at a time, and no longer
    // than the gap, so that a starved receiver's second Bye is not late.
    for (std::size_t taken = 0; taken < RECV_BATCH_DATAGRAMS; ++taken) {
      if (link.recv(scratch).kind == RecvOutcome::Kind::Nothing || link.now() >= until) break;
    }
  }
  link.send_control(Message{bye});
}

}  // namespace glw
