#pragma once
// A viewer as the wire sees it: it holds the share's token, seals its own datagrams with its
// viewer key and opens the host's with the host key. Nothing of the host's internals is used.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "proto/datagram.hpp"

namespace glw::test {

using Bytes = std::vector<std::uint8_t>;

inline Hello good_hello(const ShareToken& token, std::uint32_t join_id, std::uint32_t wants = HELLO_WANTS_PARITY) {
  Hello h;
  h.token = token;
  h.app = AppVersion{0, 1, 0};
  h.wants = wants;
  h.codec_mask = CODEC_MASK_HEVC;
  h.max_width = 4096;
  h.max_height = 2160;
  h.monitor_width = 1920;
  h.monitor_height = 1080;
  h.refresh_centihertz = 6000;
  h.join_id = join_id;
  h.name = fill_name_field("peer " + std::to_string(join_id));
  return h;
}

// What a host datagram held, once opened.
struct Opened {
  SealedHeader header;
  Bytes inner;
  std::optional<Message> message;       // control messages
  std::optional<VideoHeader> video;     // video shards
  Bytes payload;                        // video payload
  bool audio = false;
};

class WirePeer {
 public:
  WirePeer(const ShareToken& token, std::uint64_t instance_id, std::uint64_t next_counter = 0)
      : token_(token), keys_(derive_room_keys(token)),
        key_(derive_viewer_key_for(token, instance_id).key(), instance_id, next_counter) {}
  // The next datagram goes out with this counter (replays and old counters in tests).
  void set_counter(std::uint64_t next) { key_ = ViewerKey(key_.key(), key_.instance_id(), next); }

  const ShareToken& token() const { return token_; }
  std::uint64_t instance_id() const { return key_.instance_id(); }

  // A sealed datagram carrying `inner` (a whole plain datagram).
  Bytes seal(std::span<const std::uint8_t> inner) {
    Bytes out(MAX_SEALED_DATAGRAM);
    std::copy(inner.begin(), inner.end(), out.begin() + SEALED_VIEWER_HEADER);
    auto n = seal_viewer_datagram(key_, inner.size(), out);
    EXPECT_TRUE(n.has_value());
    out.resize(n.value_or(0));
    return out;
  }
  static Bytes plain(const Message& message) {
    Bytes out(MAX_PLAIN_DATAGRAM);
    auto n = encode_message(message, out);
    EXPECT_TRUE(n.has_value());
    out.resize(n.value_or(0));
    return out;
  }
  Bytes sealed(const Message& message) { return seal(plain(message)); }

  // Opens a datagram from the host: nothing when it is not a host-sealed datagram that opens.
  std::optional<Opened> open(std::span<const std::uint8_t> bytes) const {
    Bytes copy(bytes.begin(), bytes.end());
    auto parsed = parse_datagram(copy);
    if (!parsed) return std::nullopt;
    const auto* header = std::get_if<SealedHeader>(&*parsed);
    if (header == nullptr || header->form != SealedForm::Host) return std::nullopt;
    auto inner = open_datagram(keys_.host_key, *header, copy);
    if (!inner) return std::nullopt;
    Opened out;
    out.header = *header;
    out.inner.assign(inner->begin(), inner->end());
    auto what = parse_datagram(out.inner);
    if (!what) return out;
    if (const auto* m = std::get_if<Message>(&*what)) out.message = *m;
    if (const auto* v = std::get_if<VideoDatagram>(&*what)) {
      out.video = v->header;
      out.payload.assign(v->payload.begin(), v->payload.end());
    }
    if (std::holds_alternative<AudioDatagram>(*what)) out.audio = true;
    return out;
  }

 private:
  ShareToken token_;
  RoomKeys keys_;
  ViewerKey key_;
};

// An unsealed datagram's message (Rejects of the reasons that go in the clear).
inline std::optional<Message> plain_message(std::span<const std::uint8_t> bytes) {
  auto parsed = parse_datagram(bytes);
  if (!parsed) return std::nullopt;
  if (const auto* m = std::get_if<Message>(&*parsed)) return *m;
  return std::nullopt;
}

inline ShareToken test_token(std::uint8_t seed = 7) {
  ShareToken t;
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(seed + 13 * i);
  return t;
}

}  // namespace glw::test
