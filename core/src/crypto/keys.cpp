/*
 * Derives every key of a share from its token. One HKDF extract with the fixed salt gives the
 * share's PRK, and one expand per label gives the room id, the signal key and the host key. A
 * viewer key expands the same PRK with the viewer label followed by the instance id, so each
 * instance id yields its own key.
 */
#include "crypto/keys.hpp"

#include <cstring>

#include "crypto/hkdf.hpp"
#include "platform/random.hpp"
#include "proto/token_text.hpp"

namespace glw {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Prk share_prk(const ShareToken& token) { return hkdf_extract(bytes_of(KDF_SALT), token.bytes); }

// Outputs here are at most 32 bytes, far below the HKDF limit: expansion cannot fail.
template <std::size_t N>
std::array<std::uint8_t, N> expand(const Prk& prk, std::span<const std::uint8_t> info) {
  std::array<std::uint8_t, N> out{};
  hkdf_expand(prk, info, out);
  return out;
}

}  // namespace

RoomKeys derive_room_keys(const ShareToken& token) {
  const Prk prk = share_prk(token);
  RoomKeys keys;
  keys.token = token;
  keys.room_id = expand<16>(prk, bytes_of(ROOM_LABEL));
  keys.signal_key = expand<32>(prk, bytes_of(SIGNAL_LABEL));
  keys.host_key = expand<32>(prk, bytes_of(HOST_LABEL));
  return keys;
}

std::array<char, 32> room_id_hex_chars(const RoomKeys& keys) { return hex_chars_16(keys.room_id); }

std::string room_path(std::string_view prefix, const RoomKeys& keys) {
  const auto hex = room_id_hex_chars(keys);
  std::string path(prefix);
  // For example, the prefix "/api/host/" yields a 42-character path ending in the room id's 32 hex
  // digits.
  path.append(hex.data(), hex.size());
  return path;
}

CryptoResult<std::uint32_t> ViewerKey::take_counter() {
  // Values 0 through UINT32_MAX are handed out; after the last one, next_ holds 2^32 and every
  // later call refuses.
  if (next_ > UINT32_MAX) return std::unexpected(CryptoError::sealing(DatagramError::OutOfRange));
  return static_cast<std::uint32_t>(next_++);
}

ViewerKey derive_viewer_key_for(const ShareToken& token, std::uint64_t instance_id) {
  std::array<std::uint8_t, VIEWER_LABEL.size() + 8> info{};
  std::memcpy(info.data(), VIEWER_LABEL.data(), VIEWER_LABEL.size());
  // The instance id follows the label as 8 little-endian bytes, which makes the info 19 bytes
  // long.
  for (std::size_t i = 0; i < 8; ++i) info[VIEWER_LABEL.size() + i] = static_cast<std::uint8_t>(instance_id >> (8 * i));
  return ViewerKey(expand<32>(share_prk(token), info), instance_id);
}

CryptoResult<ViewerKey> derive_viewer_key(const ShareToken& token) {
  std::array<std::uint8_t, 8> id_bytes{};
  if (auto drawn = fill_random(id_bytes); !drawn) return std::unexpected(CryptoError::randomness(drawn.error()));
  std::uint64_t id = 0;
  // Read back little-endian, so the id's bytes in the info equal the drawn bytes.
  for (std::size_t i = 0; i < 8; ++i) id |= static_cast<std::uint64_t>(id_bytes[i]) << (8 * i);
  return derive_viewer_key_for(token, id);
}

}  // namespace glw
