#pragma once
// Where the host tests' fake clock starts, and a port that records what is sent instead of
// sending it.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "host/host_io.hpp"
#include "support/fake_clock.hpp"

namespace glw::test {

// The host tests' clock starts far from zero, as a machine's does.
inline constexpr std::uint64_t HOST_CLOCK_START_US = 1'000'000'000;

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
