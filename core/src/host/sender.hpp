#pragma once
// The sender: the only writer of video, sound and control answers to the viewers. It keeps up
// to eight send targets, seals each datagram once with the host key and sends the same sealed
// bytes to every target that should get it, the target order rotating by one per frame.
// Sender is the logic, driven by the run_sender loop or directly by tests.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/ring.hpp"
#include "base/byte_array.hpp"
#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "host/audio_packet.hpp"
#include "host/host_io.hpp"
#include "host/host_shared.hpp"
#include "host/parker.hpp"
#include "proto/datagram.hpp"
#include "proto/fec.hpp"
#include "proto/media.hpp"

namespace glw {

inline constexpr std::size_t SEND_BUFFER_DATAGRAMS = 1784;
inline constexpr std::size_t SEND_BUFFER_BYTES = SEND_BUFFER_DATAGRAMS * MAX_PLAIN_DATAGRAM;  // 2,140,800
inline constexpr std::uint64_t BYE_REPEAT_US = 10'000;

struct SendBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length = 0;
  // A zeroed buffer of SEND_BUFFER_BYTES; nothing when the memory is not there.
  static std::optional<SendBuffer> make() {
    auto bytes = allocate_bytes(SEND_BUFFER_BYTES);
    if (!bytes) return std::nullopt;
    return SendBuffer{std::move(bytes), SEND_BUFFER_BYTES};
  }
  std::span<std::uint8_t> span() { return {bytes.get(), length}; }
};

struct PacketizedFrame {
  SendBuffer buffer;
  FragmentedFrame fragments;  // K, the last datagram's length and the header fec_encode needs
  std::uint32_t frame = 0;
  bool config_changed = false;
};

struct SenderCommand {
  struct AddViewer {
    std::uint8_t epoch = 1;
    bool reset = false;
    bool fec = false;
    bool audio = false;
    std::uint64_t slot = 0;
    SocketAddr address;
  };
  struct Activate {
    SocketAddr address;
  };
  struct Pong {
    std::uint32_t ping_time = 0;
    std::uint64_t received_us = 0;
    SocketAddr address;
  };
  struct Remove {
    bool bye = false;
    ByeReason reason{};
    UnsupportedDetail detail{};
    SocketAddr address;
  };
  std::variant<AddViewer, Activate, Pong, Remove> what;
};

struct SendTarget {
  std::uint32_t frame_state = 0;  // 1 once a frame went to it since it was added or reset
  std::uint32_t last_frame = 0;
  SocketAddr address;
  std::uint64_t slot = 0;
  std::uint32_t datagrams_sent = 0;
  bool active = false;
  bool fec = false;
  bool audio = false;
  std::uint8_t epoch = 1;
};

// P = min(128, 256 - K, max(2, ceil(K * F / 100))) for 1 <= K <= 254 and F > 0; else 0.
unsigned parity_count(std::uint32_t k, std::uint8_t fec_percent);

// The Config a target of `epoch` gets for this capture.
Config build_config(const CaptureInfo& info, std::uint8_t epoch, std::uint32_t bitrate_kbps);

class Sender {
 public:
  // A sender with the room to seal a whole frame; null when the memory is not there.
  static std::unique_ptr<Sender> create(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared,
                                        Clock& clock);

  void apply(const SenderCommand& command);
  void forward_audio(const AudioPacket& packet);
  // Sends one frame; the caller returns its buffer.
  void send_frame(PacketizedFrame& frame);
  void broadcast_config();
  // Bye to every target, twice, 10 ms apart (the wait happens without targets too).
  void say_goodbye();

  const std::vector<SendTarget>& targets() const { return targets_; }
  std::uint64_t next_packet() const { return sealer_.next_packet(); }

 private:
  Sender(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared, Clock& clock);
  SendTarget* find(const SocketAddr& address);
  void send_config(const SendTarget& target, const CaptureInfo& info);
  void send_control(const SocketAddr& to, const Message& message);
  // Seals the plain datagram at out[12..] in place; the sealed length, or 0 when it is not sent.
  std::size_t seal(std::span<std::uint8_t> out, std::size_t plain_length);
  void send_one(DatagramView datagram, const SocketAddr& to);
  void send_frame_interleaved(std::size_t k, std::size_t p);
  void send_frame_batched(std::size_t k, std::size_t p);
  void zero_first_frame(std::uint64_t slot);

  HostPort& port_;
  std::shared_ptr<HostShared> shared_;
  Clock& clock_;
  AeadKey host_key_;
  HostSealer sealer_{HOST_SELECTOR_SENDER};
  std::vector<SendTarget> targets_;
  std::uint64_t rotation_ = 0;
  std::uint8_t generation_ = 0;
  std::array<std::uint8_t, MAX_SEALED_DATAGRAM> scratch_{};
  // The sealed datagrams of one frame (data, then parity), each at a 1232-byte stride.
  std::unique_ptr<std::uint8_t[]> sealed_;
  std::vector<DatagramView> views_;   // sealed datagrams of the frame; empty view = not sent
  std::vector<DatagramView> batch_;   // what one target gets
  std::vector<std::size_t> order_;    // targets in this frame's rotated order
};

struct SenderRings {
  RingConsumer<PacketizedFrame> frames;
  RingProducer<SendBuffer> free_buffers;
  RingConsumer<SenderCommand> commands;
  RingConsumer<AudioPacket> audio;
};

// The thread body: commands, sound, one frame per turn, parking up to 50 ms when idle; Byes at
// the end. Returns once the stop flag is seen.
void run_sender(Sender& sender, std::shared_ptr<HostShared> shared, SenderRings rings, Parker& parker);

}  // namespace glw
