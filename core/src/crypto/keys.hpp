#pragma once
// Every key of a share derives from its token with HKDF-SHA256; the constants below are part of
// the protocol: host and viewer must use the same ones.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/aead.hpp"
#include "crypto/crypto_error.hpp"
#include "proto/share_token.hpp"

namespace glw {

inline constexpr std::string_view KDF_SALT = "glintway salt v1";
inline constexpr std::string_view ROOM_LABEL = "glw room1";
inline constexpr std::string_view SIGNAL_LABEL = "glw signal1";
inline constexpr std::string_view HOST_LABEL = "glw host1";
inline constexpr std::string_view VIEWER_LABEL = "glw viewer1";
static_assert(KDF_SALT.size() == 16 && ROOM_LABEL.size() == 9 && SIGNAL_LABEL.size() == 11 &&
              HOST_LABEL.size() == 9 && VIEWER_LABEL.size() == 11);

using RoomId = std::array<std::uint8_t, 16>;

// One share's keys, made alike by host and viewers; read-only once derived.
struct RoomKeys {
  AeadKey signal_key{};  // seals the signalling envelopes both ways
  AeadKey host_key{};    // seals every datagram the host sends
  ShareToken token;
  RoomId room_id{};  // names the room at the rendezvous service
};

RoomKeys derive_room_keys(const ShareToken& token);

// The room id as 32 lowercase hexadecimal digits.
std::array<char, 32> room_id_hex_chars(const RoomKeys& keys);
// A path at the rendezvous service for this room, e.g. room_path("/api/host/", keys). It names
// the room id, never the token: the service must not learn a key.
std::string room_path(std::string_view prefix, const RoomKeys& keys);

// One viewer process's key for one share. The counter is the nonce: each value seals one
// datagram, and once all 2^32 are used the key refuses to seal rather than wrap.
class ViewerKey {
 public:
  // `next_counter` is for tests that start near the end of the range.
  ViewerKey(const AeadKey& key, std::uint64_t instance_id, std::uint64_t next_counter = 0)
      : key_(key), instance_id_(instance_id), next_(next_counter) {}

  const AeadKey& key() const { return key_; }
  std::uint64_t instance_id() const { return instance_id_; }
  // The next counter value to be used (2^32 once exhausted).
  std::uint64_t next_counter() const { return next_; }
  // Hands out the next counter value; Seal(OutOfRange) when all are used.
  CryptoResult<std::uint32_t> take_counter();

 private:
  AeadKey key_;
  std::uint64_t instance_id_;
  std::uint64_t next_ = 0;
};

// Draws the instance id from the system's random source (Randomness when that fails).
CryptoResult<ViewerKey> derive_viewer_key(const ShareToken& token);
// The same with a given instance id.
ViewerKey derive_viewer_key_for(const ShareToken& token, std::uint64_t instance_id);

}  // namespace glw
