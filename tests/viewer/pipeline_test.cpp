// The viewer's receiver thread and its link against a scripted host on loopback: our own sealing
// and fragmenting with parity, Pongs, keyframes on request. A stand-in decoder takes the frames
// off the decode ring, checks every byte and hands the buffers back.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "crypto/seal.hpp"
#include "frame_maker.hpp"
#include "proto/datagram.hpp"
#include "viewer/find_host.hpp"
#include "viewer/receiver_thread.hpp"
#include "viewer/viewer_link.hpp"

namespace glw {
namespace {

// The viewer and HostScript both derive their keys from this token, so they must use the same one.
ShareToken share_token() {
  ShareToken t{};
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(i * 3 + 5);
  return t;
}

// A scripted host on a loopback socket that the test drives from its own thread. It answers the
// viewer's Hello with a Config and each Ping with a Pong. Once it knows the viewer's address, it
// sends frames_to_send frames. Fields shared with the test thread are guarded by mutex or are
// atomic.
struct HostScript {
  RoomKeys keys = derive_room_keys(share_token());
  UdpSocket socket = bind_udp(*parse_socket_addr("127.0.0.1:0"), 4 << 20, 4 << 20).value();
  SocketAddr addr = *socket.local_addr();
  unsigned parity_percent = 0;
  std::uint32_t frames_to_send = 120;

  std::atomic<bool> stop{false};
  std::mutex mutex;
  // Holds the sealed datagram length, not the inner length. The test compares these against fixed
  // sizes and counts Pings and Byes in them.
  std::map<DatagramKind, std::vector<std::size_t>> sizes;  // sealed sizes received, by inner kind
  std::vector<RecoveryRequest> requests;
  std::vector<std::uint32_t> keyframes_sent;
  Ping last_ping;
  std::atomic<std::uint32_t> frames_sent{0};

  void run() {
    HostSealer data(HOST_SELECTOR_SENDER);
    HostSealer control(HOST_SELECTOR_CONTROL);
    std::optional<SocketAddr> viewer;
    std::uint32_t datagrams_sent = 0;
    // Starts true, so the first frame is a keyframe; every RecoveryRequest sets it again.
    bool key_wanted = true;
    auto next_frame = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 2048> buf{};
    std::array<std::uint8_t, MAX_SEALED_DATAGRAM> out{};
    // Copies the inner bytes in after SEALED_HOST_HEADER and seals them in place in out. It then
    // sends only the n sealed bytes to the viewer, so it must not be called before viewer is
    // known.
    auto send_sealed = [&](HostSealer& sealer, std::span<const std::uint8_t> inner) {
      std::copy(inner.begin(), inner.end(), out.begin() + SEALED_HOST_HEADER);
      auto n = sealer.seal(keys.host_key, inner.size(), out);
      ASSERT_TRUE(n.has_value());
      ASSERT_TRUE(socket.send_to(std::span(out).first(*n), *viewer).has_value());
    };
    auto send_message = [&](const Message& m) {
      std::array<std::uint8_t, 1200> inner{};
      auto n = encode_message(m, inner);
      ASSERT_TRUE(n.has_value());
      send_sealed(control, std::span(inner).first(*n));
    };
    Config config;
    config.generation = 1;
    config.epoch = 1;
    config.width = config.max_width = 640;
    config.height = config.max_height = 360;
    config.max_frame_bytes = 65536;
    config.frame_rate_centi = 6000;
    config.report_interval_ms = 100;

    // Each pass waits at most 2 ms for a datagram, so frames are paced even when the viewer is
    // silent.
    while (!stop) {
      auto got = socket.recv_from(buf, std::chrono::milliseconds(2));
      if (got) {
        auto bytes = std::span(buf).first(got->size);
        auto header = read_sealed_header(129, bytes);
        if (header) {
          // Each viewer instance has its own key, so the key is derived from the token and the
          // instance id in that datagram's header.
          const auto key = derive_viewer_key_for(share_token(), header->instance_id);
          auto inner = open_datagram(key.key(), *header, bytes);
          if (inner) {
            auto parsed = parse_datagram(*inner);
            if (parsed && std::holds_alternative<Message>(*parsed)) {
              const auto& m = std::get<Message>(*parsed);
              std::lock_guard lock(mutex);
              sizes[message_kind(m)].push_back(got->size);
              // The reply address follows the most recent control message.
              viewer = canonical_addr(got->from);
              // A probe Hello gets no Config; only a real join does.
              if (const auto* hello = std::get_if<Hello>(&m); hello && !hello->probe()) send_message(Message{config});
              if (const auto* ping = std::get_if<Ping>(&m)) {
                last_ping = *ping;
                Pong pong;
                pong.echoed_time = ping->send_time;
                pong.generation = 1;
                pong.last_frame = frames_sent;
                pong.datagrams_sent = datagrams_sent;
                // Until the first frame goes out, the Pong says there is no video yet.
                pong.flags = frames_sent == 0 ? PONG_FLAG_NO_VIDEO_YET : 0;
                pong.fec_percent = static_cast<std::uint8_t>(parity_percent);
                send_message(Message{pong});
              }
              if (const auto* r = std::get_if<RecoveryRequest>(&m)) {
                requests.push_back(*r);
                key_wanted = true;
              }
            }
          }
        }
      }
      // One frame per 16 ms. Adding 16 ms to next_frame, instead of to now, makes frames that fell
      // behind go out back to back until the pace is caught up.
      if (!viewer || frames_sent >= frames_to_send || std::chrono::steady_clock::now() < next_frame) continue;
      next_frame += std::chrono::milliseconds(16);
      const std::uint32_t frame = ++frames_sent;
      test::FrameShape shape;
      shape.frame = frame;
      // Each frame has a different length, always over six 1176-byte stretches; for example, frame
      // 1 is 7056 + 100 + 13 = 7169 bytes.
      shape.length = 6 * 1176 + 100 + frame * 13;
      shape.keyframe = key_wanted;
      // Rounds parity up: with 20 % and 7 data shards, (140 + 99) / 100 = 2 parity shards.
      shape.parity = (data_shard_count(shape.length) * parity_percent + 99) / 100;
      if (key_wanted) {
        std::lock_guard lock(mutex);
        keyframes_sent.push_back(frame);
      }
      key_wanted = false;
      for (const auto& d : test::frame_datagrams(shape)) {
        send_sealed(data, d);
        ++datagrams_sent;
      }
    }
  }
};

struct Delivered {
  std::vector<std::uint32_t> frames;
  std::vector<std::uint32_t> keyframes;
  std::size_t markers = 0;
  std::size_t corrupt = 0;
};

// Starts the host, opens a link, and waits for find_host to admit it. It then runs the receiver
// and plays the decoder until every frame has been sent and the tail has arrived. Finally it lets
// two more Pings reach the host, stops the receiver, and waits for its two Byes before stopping
// the host.
Delivered watch(HostScript& host, std::uint32_t drop_ppm) {
  std::thread host_thread([&] { host.run(); });
  auto socket = bind_udp(*parse_socket_addr("127.0.0.1:0"), 1 << 20, 4 << 20);
  EXPECT_TRUE(socket.has_value());
  // Keyed with the same room keys the host seals with.
  auto link = open_link(std::move(*socket), host.keys, std::nullopt);
  EXPECT_TRUE(link.has_value());
  const Hello join = make_join_record(share_token(), {4096, 4096}, 1920, 1080, 0, 77, "pipeline");
  std::atomic<std::uint8_t> cancel{0};
  auto found = find_host(*link, join, {{host.addr}, std::nullopt}, cancel);
  EXPECT_TRUE(std::holds_alternative<FindAdmitted>(found));

  // The second shared value passed here is 100.
  auto stream = new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
  auto decode = ring_pair<FrameEntry>(DECODE_RING_SIZE);
  auto returns = ring_pair<FrameEntry>(RETURN_RING_SIZE);
  auto audio = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  ReceiverPorts ports;
  ports.link = &*link;
  ports.stream = stream;
  ports.decode = &decode.first;
  ports.returns = &returns.second;
  ports.audio = &audio.first;
  ports.log = [](LogLevel, const std::string&) {};
  ReceiverSettings settings;
  settings.join = join;
  settings.config = std::get<FindAdmitted>(found).config;
  settings.caps.format_mask = 0x02;
  settings.caps.codecs[1] = {4096, 4096};
  // Parts per million: 50'000 drops 5 % of datagrams.
  settings.drop_ppm = drop_ppm;
  std::thread receiver([&] { EXPECT_TRUE(run_receiver(*link, std::move(ports), settings).has_value()); });

  Delivered d;
  // Only a guard against a hang: a healthy run needs a few seconds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto hung = [&] {
    if (std::chrono::steady_clock::now() < give_up) return false;
    ADD_FAILURE() << "the pipeline stalled";
    return true;
  };
  auto& consumer = decode.second;
  auto& giver = returns.first;
  while (true) {
    if (auto e = consumer.pop()) {
      // Size markers carry no frame data and are not given back on the return ring.
      if (e->is_size_marker()) {
        ++d.markers;
        continue;
      }
      d.frames.push_back(e->frame);
      if (e->keyframe()) d.keyframes.push_back(e->frame);
      // Checks each byte against frame_byte, which the host used to fill the payload.
      for (std::size_t i = 0; i < e->length; ++i) {
        if (e->buffer.data()[i] != test::frame_byte(e->frame, i)) {
          ++d.corrupt;
          break;
        }
      }
      (void)giver.push(std::move(*e));
      continue;
    }
    {
      std::lock_guard lock(host.mutex);
      // Checked under the host's mutex. More than 40 Pings ends the wait even when the last frame
      // never arrives, as can happen when drops lose it.
      if (host.frames_sent >= host.frames_to_send && !d.frames.empty() &&
          (d.frames.back() == host.frames_to_send || host.sizes[DatagramKind::Ping].size() > 40))
        break;
    }
    if (hung()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the stand-in decoder idles
  }
  // Let the last report reach the host, then leave.
  const auto pings = host.sizes[DatagramKind::Ping].size();
  // Two further Pings mean at least one report went out after the last delivered frame, so
  // last_ping reflects the whole run.
  while (true) {
    {
      std::lock_guard lock(host.mutex);
      if (host.sizes[DatagramKind::Ping].size() >= pings + 2) break;
    }
    if (hung()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After the stop, the receiver says Bye; the loop below waits for two.
  stream->raise_stop();
  receiver.join();
  while (true) {
    {
      std::lock_guard lock(host.mutex);
      if (host.sizes[DatagramKind::Bye].size() >= 2) break;
    }
    if (hung()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only set after the Byes, so the host is still reading when they arrive.
  host.stop = true;
  host_thread.join();
  return d;
}

TEST(Pipeline, ParityRebuildsWhatTheNetworkDrops) {
  HostScript host;
  host.parity_percent = 20;
  const auto d = watch(host, 50'000);
  // Exactly one size marker reaches the decoder over the whole run.
  EXPECT_EQ(d.markers, 1u);
  EXPECT_EQ(d.corrupt, 0u);
  // Parity covers the drops; a loaded machine may still stall the host mid-frame now and then.
  EXPECT_GE(d.frames.size(), 96u);
  EXPECT_GT(host.last_ping.shards_rebuilt, 0u);
  EXPECT_EQ(host.last_ping.frames_fed, d.frames.size());
  // The sealed sizes of the viewer's control datagrams.
  for (auto s : host.sizes[DatagramKind::Hello]) EXPECT_EQ(s, 1232u);
  for (auto s : host.sizes[DatagramKind::Ping]) EXPECT_EQ(s, 80u);
  for (auto s : host.sizes[DatagramKind::RecoveryRequest]) EXPECT_EQ(s, 48u);
  // Exactly two Byes, each sealed to 40 bytes.
  EXPECT_EQ(host.sizes[DatagramKind::Bye], (std::vector<std::size_t>{40, 40}));
  std::printf("FEC 20 %%: %zu of 120 frames, %u shards rebuilt, %zu requests\n", d.frames.size(),
              host.last_ping.shards_rebuilt, host.requests.size());
}

TEST(Pipeline, WithoutParityLossesAskForAKeyframeAndTheStreamResumesThere) {
  HostScript host;
  host.parity_percent = 0;
  const auto d = watch(host, 50'000);
  EXPECT_EQ(d.corrupt, 0u);
  ASSERT_FALSE(host.requests.empty());
  // Every request carries the epoch from the host's Config, which is 1.
  for (const auto& r : host.requests) EXPECT_EQ(r.epoch, 1);
  // Every keyframe sent after a request that arrived is where delivery picks up again.
  ASSERT_GE(host.keyframes_sent.size(), 2u);
  // Skips index 0, the opening keyframe, and counts later keyframes that were also delivered.
  std::size_t resumed = 0;
  for (std::size_t i = 1; i < host.keyframes_sent.size(); ++i)
    if (std::find(d.keyframes.begin(), d.keyframes.end(), host.keyframes_sent[i]) != d.keyframes.end()) ++resumed;
  EXPECT_GE(resumed, 1u);
  // Nothing reaches the decoder between a loss and the next keyframe: each run of delivered
  // frames starts at a keyframe.
  for (std::size_t i = 1; i < d.frames.size(); ++i) {
    // A gap in the delivered frame numbers must land on a keyframe.
    if (d.frames[i] != d.frames[i - 1] + 1) {
      EXPECT_NE(std::find(d.keyframes.begin(), d.keyframes.end(), d.frames[i]), d.keyframes.end()) << d.frames[i];
    }
  }
  for (auto s : host.sizes[DatagramKind::RecoveryRequest]) EXPECT_EQ(s, 48u);
  std::printf("FEC 0: %zu of 120 frames, %zu requests, %zu keyframes\n", d.frames.size(), host.requests.size(),
              host.keyframes_sent.size());
}

}  // namespace
}  // namespace glw
