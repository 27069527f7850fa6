#pragma once
// This machine's adapter addresses behind the network seam, and the candidates gathered from
// them (the selection itself is in proto/candidate_select.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "proto/candidate_select.hpp"

namespace glw {

enum class AdapterFamily { Any, V4, V6 };

// The unicast IPv4 and IPv6 addresses of every adapter that is up, in the system's order,
// with the adapter's friendly name. A failed enumeration gives an empty list.
std::vector<AdapterAddress> adapter_addresses(AdapterFamily family);

// select_local_addresses over this machine's adapters.
std::vector<LocalAddress> local_candidates(std::size_t limit);
// The candidates a side offers: the STUN address (if any), then up to four local IPv4 and four
// global IPv6 addresses with the local socket's port, and every overlay address.
CandidateList build_candidates(std::uint64_t sender_id, std::uint16_t port,
                               const std::optional<SocketAddr>& public_address);
// The address a direct link offers when the host has no explicit bind address.
std::optional<IpAddr> pick_invite_ipv4();

}  // namespace glw
