#pragma once
// A lossy UDP link between one viewer and one host on loopback, for whole-program tests. The
// viewer sends to the relay's port; the relay passes that on to the host from a socket of its
// own and passes the host's answers back to the viewer. Each direction drops, delays and
// reorders by a StratifiedLoss of its own, and counts what it forwarded and dropped, so a test
// can hold what the programs report against what the link really did.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace glw::test {

struct LossyLinkSettings {
  int loss_percent = 0;                             // dropped in every 100 datagrams, each direction
  std::chrono::microseconds delay{10'000};          // every datagram, each direction
  std::chrono::microseconds jitter{0};              // delay ± this, drawn per datagram
  std::uint32_t seed = 1;
};

// One direction's counts so far.
struct LinkCounts {
  std::uint64_t forwarded = 0;
  std::uint64_t dropped = 0;
  std::uint64_t send_failed = 0;  // passed the loss, but the kernel would not send it
  std::uint64_t overflowed = 0;   // the kernel threw away: the relay's socket was full

  // Lost on the way, of all that was sent into the link, in percent.
  double drop_percent() const {
    const std::uint64_t lost = dropped + send_failed + overflowed, all = forwarded + lost;
    return all == 0 ? 0.0 : 100.0 * static_cast<double>(lost) / static_cast<double>(all);
  }
  std::string text() const;
};

class LossyRelay {
 public:
  // Relays to the host at 127.0.0.1:`host_port`.
  LossyRelay(std::uint16_t host_port, const LossyLinkSettings& settings);
  // Stops the thread; what is still waiting in the queue is thrown away.
  ~LossyRelay();
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Empty when the relay runs; else why not.
  const std::string& error() const { return error_; }
  // Where the viewer sends.
  std::uint16_t viewer_port() const { return viewer_port_; }
  // Where the host sees the viewer (127.0.0.1 and this port).
  std::uint16_t host_side_port() const { return host_side_port_; }

  LinkCounts to_host() const { return counts(0); }
  LinkCounts to_viewer() const { return counts(1); }

 private:
  struct Counters {
    std::atomic<std::uint64_t> forwarded{0}, dropped{0}, send_failed{0}, overflowed{0};
  };
  void run();
  LinkCounts counts(int direction) const;

  LossyLinkSettings settings_;
  std::uint16_t host_port_;
  std::string error_;
  int viewer_fd_ = -1;  // faces the viewer
  int host_fd_ = -1;    // faces the host
  int wake_fd_ = -1;    // an eventfd that ends the thread
  std::uint16_t viewer_port_ = 0, host_side_port_ = 0;
  Counters counters_[2];  // 0: viewer to host, 1: host to viewer
  std::thread thread_;
};

}  // namespace glw::test
