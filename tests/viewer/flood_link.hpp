#pragma once
// A link that someone floods: a datagram always waits (one that does not open), each receive
// costs 1 µs of the fake clock, and a wait returns at once. It counts the receives after a
// trigger, so a test sees how long a loop kept draining before it looked at anything else;
// it runs dry after FLOOD_LIMIT of them, so a loop that never looks still ends. It also keeps
// the longest stretch of fake time spent receiving between two waits before the trigger.
#include <algorithm>
#include <functional>

#include "fake_link.hpp"

namespace glw::test {

class FloodLink final : public FakeLink {
 public:
  static constexpr std::uint64_t FLOOD_LIMIT = 200'000;

  std::uint64_t received = 0;
  std::uint64_t step_us = 1;  // fake time each receive costs
  SocketAddr from = *parse_socket_addr("127.0.0.1:47777");
  // Called once, at this many receives.
  std::uint64_t trigger_at = 1000;
  std::function<void()> trigger;
  std::optional<std::uint64_t> triggered_at;
  // Receives between the trigger and the first Bye.
  std::optional<std::uint64_t> received_before_bye;
  // The longest batch before the trigger: from the first receive after a wait to the next wait.
  std::uint64_t longest_batch_us = 0;

  RecvOutcome recv(std::span<std::uint8_t>) override {
    if (received >= trigger_at && !triggered_at) {
      triggered_at = received;
      if (trigger) trigger();
    }
    if (triggered_at && received - *triggered_at >= FLOOD_LIMIT) return RecvOutcome::nothing();
    if (!batch_from) batch_from = t;
    ++received;
    t += step_us;
    RecvOutcome out;
    out.kind = RecvOutcome::Kind::Dropped;
    out.from = from;
    return out;
  }
  void send_control(const Message& m) override {
    if (std::holds_alternative<Bye>(m) && !received_before_bye && triggered_at) {
      received_before_bye = received - *triggered_at;
    }
    FakeLink::send_control(m);
  }
  void wait_until(std::uint64_t deadline) override {
    ++waits;
    if (batch_from && !triggered_at) longest_batch_us = std::max(longest_batch_us, t - *batch_from);
    batch_from.reset();
    // Traffic is waiting until the flood runs dry; then time moves as in the scripted link.
    if (triggered_at && received - *triggered_at >= FLOOD_LIMIT && deadline > t) t = std::min(deadline, t + 50'000);
  }
  // Receives since the trigger.
  std::uint64_t since_trigger() const { return triggered_at ? received - *triggered_at : 0; }

 private:
  std::optional<std::uint64_t> batch_from;
};

}  // namespace glw::test
