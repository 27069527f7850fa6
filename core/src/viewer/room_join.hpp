#pragma once
// Joining a room through the rendezvous service: a dual-stack socket, our public address from
// STUN, our sealed candidates posted to the service, and the host's offer opened into the
// addresses to try. A raised stop (Cancel, Leave, the process stopping) cancels the service's
// requests at once and ends the join as a cancel, going no further.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "crypto/envelope_seal.hpp"
#include "viewer/session_attempt.hpp"

namespace glw {

inline constexpr std::size_t LINK_SEND_BUFFER = 65'536;
inline constexpr std::size_t LINK_RECEIVE_BUFFER = 4'194'304;
inline constexpr std::uint64_t STUN_WAIT_US = 1'000'000;

// The host's offer: the envelope checked and opened, or the error the attempt ends with
// ("the offer: …", or a version rejection for a host of another protocol).
std::expected<OpenedEnvelope, ViewerError> open_offer(const RoomKeys& keys, std::span<const std::uint8_t> offer);

std::expected<RoomLink, ViewerError> join_room_through_service(const RoomKeys& keys, const JoinStop& stop);

}  // namespace glw
