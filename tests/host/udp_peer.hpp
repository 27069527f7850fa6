#pragma once
// A viewer on a loopback UDP socket that speaks only the wire format: it seals what it sends,
// opens what the host sends, keeps everything it received, and rebuilds frames from Video
// datagrams with the erasure code, leaving out one data shard of every frame that has parity.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "frames.hpp"
#include "platform/udp.hpp"
#include "proto/fec.hpp"
#include "wire_peer.hpp"

namespace glw::test {

struct Arrival {
  Bytes raw;
  std::optional<Opened> opened;     // a host-sealed datagram that opened
  std::optional<Message> plain;     // an unsealed message
};

class UdpPeer {
 public:
  static constexpr std::uint32_t PARITY_PERCENT = 20;  // what the tests' host is started with

  UdpPeer(const ShareToken& token, std::uint64_t instance_id, SocketAddr host)
      : wire_(token, instance_id), host_(host) {
    auto s = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, 4 << 20, 4 << 20);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
    socket_ = std::move(*s);
    thread_ = std::thread([this] { receive(); });
  }
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
  }

  WirePeer& wire() { return wire_; }
  SocketAddr address() const { return socket_.local_addr().value(); }

  void send_raw(const Bytes& bytes) { EXPECT_TRUE(socket_.send_to(bytes, host_).has_value()); }
  Bytes send(const Message& m) {
    Bytes b = wire_.sealed(m);
    send_raw(b);
    return b;
  }

  // Waits (for real time, on the network) until `done` holds over what arrived.
  bool wait_for(const std::function<bool(const std::vector<Arrival>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        if (done(arrivals_)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }

  template <class M>
  static std::vector<M> sealed_messages(const std::vector<Arrival>& all, std::size_t from = 0) {
    std::vector<M> out;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].opened && all[i].opened->message && std::holds_alternative<M>(*all[i].opened->message))
        out.push_back(std::get<M>(*all[i].opened->message));
    return out;
  }
  template <class M>
  std::optional<M> wait_sealed(std::size_t from = 0, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<M> got;
    wait_for(
        [&](const std::vector<Arrival>& all) {
          auto m = sealed_messages<M>(all, from);
          if (!m.empty()) got = m.front();
          return got.has_value();
        },
        limit);
    return got;
  }

  // Frame n rebuilt from its Video datagrams; with `drop_first`, shard 0 counts as lost whenever
  // the frame carries parity, so parity has to rebuild it.
  static std::optional<Bytes> rebuild(const std::vector<Arrival>& all, std::uint32_t n, bool drop_first,
                                      std::size_t* rebuilt = nullptr) {
    std::optional<VideoHeader> header;
    std::map<std::uint16_t, Bytes> shards;
    for (const auto& a : all) {
      if (!a.opened || !a.opened->video || a.opened->video->frame != n) continue;
      header = *a.opened->video;
      shards[a.opened->video->shard_index] = a.opened->payload;
    }
    if (!header) return std::nullopt;
    const std::uint32_t length = header->frame_length;
    const std::uint32_t k = data_shard_count(length);
    // Wait for the whole frame: its data and, with parity on, the parity the host adds.
    const std::uint32_t parity_count = k <= 254 ? std::min({128u, 256u - k, std::max(2u, (k * PARITY_PERCENT + 99) / 100)}) : 0;
    if (shards.size() < k + parity_count) return std::nullopt;
    if (drop_first && parity_count != 0) shards.erase(0);
    Bytes data(std::size_t{k} * FEC_SHARD, 0);
    std::vector<std::uint64_t> received((k + 63) / 64, 0);
    Bytes parity(std::size_t{FEC_MAX_PARITY} * FEC_SHARD, 0);
    std::array<std::uint64_t, 2> parity_received{};
    std::uint32_t missing = k;
    for (const auto& [index, payload] : shards) {
      if (index < k) {
        std::copy(payload.begin(), payload.end(), data.begin() + std::size_t{index} * FEC_SHARD);
        received[index / 64] |= std::uint64_t{1} << (index % 64);
        --missing;
      } else {
        const std::size_t r = index - k;
        std::copy(payload.begin(), payload.end(), parity.begin() + r * FEC_SHARD);
        parity_received[r / 64] |= std::uint64_t{1} << (r % 64);
      }
    }
    if (missing != 0) {
      FecWork work;
      auto done = fec_decode(work, k, data, received, parity, parity_received);
      if (!done) return std::nullopt;
      if (rebuilt != nullptr) *rebuilt = *done;
    }
    data.resize(length);
    return data;
  }

 private:
  void receive() {
    Bytes buffer(2048);
    while (!stop_) {
      auto got = socket_.recv_from(buffer, std::chrono::milliseconds(20));
      if (!got) continue;
      Arrival a;
      a.raw.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got->size));
      a.opened = wire_.open(a.raw);
      if (!a.opened) a.plain = plain_message(a.raw);
      std::lock_guard lock(mutex_);
      arrivals_.push_back(std::move(a));
    }
  }

  WirePeer wire_;
  SocketAddr host_;
  UdpSocket socket_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

}  // namespace glw::test
