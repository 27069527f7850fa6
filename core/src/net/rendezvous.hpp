#pragma once
// The rendezvous service ("the Worker"): the STUN list, the host's long poll, a viewer's
// join and closing a room. The service relays sealed envelopes it cannot read; they are
// opaque bytes here.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

namespace glw {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds STUN_LIST_TIMEOUT = 5s;
inline constexpr std::chrono::milliseconds JOIN_TIMEOUT = 10s;
inline constexpr std::chrono::milliseconds HOST_POLL_TIMEOUT = 35s;
inline constexpr std::chrono::milliseconds DELETE_ROOM_TIMEOUT = 3s;
inline constexpr std::size_t STUN_LIST_MAX = 16;

// The built-in STUN servers, used when the service cannot be asked.
inline constexpr std::string_view BUILTIN_STUN_SERVERS[] = {
    "stun1.glintway.example:3478",
    "stun2.glintway.example:3478",
    "stun3.glintway.example:19302",
};

// A STUN list line: not empty, at most 255 bytes, no "#" first, no white space, and a port
// (digits with an optional "+", at most 65535) after its last ":".
bool is_host_port_line(std::string_view line);
// The first 16 lines of a STUN list body that pass is_host_port_line, each trimmed first.
// Invalid UTF-8 is replaced; a line ends at "\n" with a "\r" before it dropped.
std::vector<std::string> parse_stun_list(std::span<const std::uint8_t> body);

// GET /api/stun: the service's lines, or the built-in ones when it answers anything but 200
// or cannot be reached ("no STUN list from the Worker; using the built-in one").
std::vector<std::string> stun_server_lines(HttpClient& connection, const CancelHandle& cancel);

// The records of a host poll's answer: a u16 little-endian length and that many bytes each;
// a record that runs past the body ends the list. The views point into `body`.
std::vector<std::span<const std::uint8_t>> split_join_records(std::span<const std::uint8_t> body);

struct HostPollAnswer {
  std::uint16_t status = 0;
  std::vector<std::vector<std::uint8_t>> joins;  // only with status 200
};
// POST /api/host/<room>: the host's offer; held by the service until joins arrive.
IoResult<HostPollAnswer> host_poll(HttpClient& connection, std::string_view room_hex,
                                   std::span<const std::uint8_t> offer, const CancelHandle& cancel);

struct JoinAnswer {
  enum class Kind { Offer, RoomNotOpen, Refused };
  Kind kind = Kind::Refused;
  std::uint16_t status = 0;
  std::vector<std::uint8_t> offer;  // the host's envelope, with Offer
};
// POST /api/join/<room>: the viewer's join; 200 carries the host's offer, 404 a closed room.
IoResult<JoinAnswer> post_join(HttpClient& connection, std::string_view room_hex,
                               std::span<const std::uint8_t> join, const CancelHandle& cancel);
// "the Worker answered {}"
std::string worker_answered_text(std::uint16_t status);

// DELETE /api/host/<room> with a fresh cancel handle (the share's own is cancelled by
// then); the outcome is only logged. Returns the status when there was an answer.
std::optional<std::uint16_t> delete_room(HttpClient& connection, std::string_view room_hex);

}  // namespace glw
