// A whole share (`run_host`) on a thread of its own for tests that talk to it over loopback:
// it ends, and is joined, when the test ends or asks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "host/host_state.hpp"
#include "host/run_host.hpp"
#include "proto/invite.hpp"

namespace glw::test {

// What the loopback tests share: 127.0.0.1 at a port the system picks, 20% parity, no sound.
inline HostOptions loopback_share_options() {
  HostOptions options;
  options.bind = IpAddr::v4_loopback();
  options.port = 0;
  options.fec_percent = 20;
  options.audio = false;
  return options;
}

class RunningShare {
 public:
  RunningShare(HostOptions options, HostSeams seams)
      : thread_([this, options = std::move(options), seams = std::move(seams)] {
          result_ = run_host(options, stop, state, seams);
        }) {}
  ~RunningShare() { end(); }
  RunningShare(const RunningShare&) = delete;
  RunningShare& operator=(const RunningShare&) = delete;

  // The share's invite once it has one (about 10 s at the most).
  std::optional<Invite> wait_invite() const {
    for (int i = 0; i < 2000; ++i) {
      if (auto invite = state->copy_current_invite()) return invite;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Stops the share, waits for it and gives its result.
  HostResult end() {
    stop = 1;
    if (thread_.joinable()) thread_.join();
    return result_;
  }

  std::atomic<std::uint8_t> stop{0};
  std::shared_ptr<HostState> state = std::make_shared<HostState>();

 private:
  HostResult result_;
  std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace glw::test
