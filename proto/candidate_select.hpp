#pragma once
// Which of a machine's adapter addresses a side offers as candidates, and which IPv4 address a
// direct link names: pure functions over an adapter list (the listing itself is a system call).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/candidates.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

struct AdapterAddress {
  std::string adapter;  // the adapter's friendly name, UTF-8
  IpAddr address;
  friend bool operator==(const AdapterAddress&, const AdapterAddress&) = default;
};

struct LocalAddress {
  IpAddr address;
  CandidateKind kind = CandidateKind::Local;  // Local or Overlay
  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

// In adapter order. IPv4: loopback and link-local skipped, 100.64.0.0/10 as Overlay, others as
// Local up to `limit`. IPv6: fd7a:115c:a1e0::/48 as Overlay, 2000::/3 as Local up to `limit`,
// the rest skipped. Overlay addresses have no limit.
std::vector<LocalAddress> select_local_addresses(std::span<const AdapterAddress> adapters, std::size_t limit);

// The STUN address first as Public (with the port STUN saw), then the local addresses with
// `port`; the list's cap and duplicate rule apply throughout.
CandidateList build_candidates_from(std::uint64_t sender_id, std::uint16_t port,
                                    const std::optional<SocketAddr>& public_address,
                                    std::span<const LocalAddress> locals);

// Among IPv4 addresses whose first byte is 100 and second at least 64, the first on an adapter
// whose name contains "tailscale" (any case), else the first; none without any.
std::optional<IpAddr> select_invite_ipv4(std::span<const AdapterAddress> adapters);

}  // namespace glw
