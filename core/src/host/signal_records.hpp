#pragma once
// What the signal thread and the control thread hand each other: STUN answers that control read
// off the shared socket, and the viewers' joins that came through the rendezvous service.
#include <array>
#include <cstdint>
#include <optional>

#include "proto/socket_addr.hpp"
#include "proto/stun.hpp"

namespace glw {

struct WorkerJoin {
  std::array<std::optional<SocketAddr>, 16> candidates{};  // IPv4 as IPv4-mapped IPv6
  std::uint64_t viewer_id = 0;
};

struct StunAnswer {
  SocketAddr mapped;
  StunTransactionId transaction{};
};

}  // namespace glw
