#pragma once
// A clock the test moves, and a port that records what is sent instead of sending it.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "host/host_io.hpp"

namespace glw::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t start = 1'000'000'000) : now_(start) {}
  std::uint64_t now_us() override { return now_.load(); }
  // Time jumps to the deadline at once.
  void sleep_until_us(std::uint64_t deadline) override {
    std::uint64_t now = now_.load();
    while (now < deadline && !now_.compare_exchange_weak(now, deadline)) {
    }
    if (deadline > now) slept_.fetch_add(deadline - now);
  }
  void advance(std::uint64_t us) { now_.fetch_add(us); }
  void set(std::uint64_t us) { now_.store(us); }
  std::uint64_t slept() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> slept_{0};
};

struct Sent {
  std::vector<std::uint8_t> bytes;
  SocketAddr to;
  std::uint64_t call = 0;  // which send call carried it (a batch is one call)
};

class RecordingPort final : public HostPort {
 public:
  explicit RecordingPort(bool batches = false) : batches_(batches) {}
  IoResult<std::size_t> send_to(DatagramView datagram, const SocketAddr& to) override {
    sent.push_back({{datagram.begin(), datagram.end()}, to, ++calls});
    return datagram.size();
  }
  bool batches() const override { return batches_; }
  IoResult<void> send_batch(std::span<const DatagramView> datagrams, const SocketAddr& to) override {
    ++calls;
    for (const auto& d : datagrams) sent.push_back({{d.begin(), d.end()}, to, calls});
    return {};
  }
  IoResult<bool> wait_readable(std::chrono::milliseconds) override { return false; }
  IoResult<Received> recv_from(std::span<std::uint8_t>) override {
    return std::unexpected(IoError{IoError::Kind::WouldBlock, "nothing", 0});
  }

  std::vector<Sent> sent;
  std::uint64_t calls = 0;

 private:
  bool batches_;
};

}  // namespace glw::test
