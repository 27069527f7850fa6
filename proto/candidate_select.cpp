/*
 * Picks candidate addresses from an adapter list. select_local_addresses filters each address and
 * assigns it a kind. build_candidates_from turns the chosen ones, plus an optional public address,
 * into a CandidateList through insert_candidate. select_invite_ipv4 picks one IPv4 address for a
 * direct link. All three keep adapter order.
 */
#include "proto/candidate_select.hpp"

#include "base/text.hpp"

namespace glw {

namespace {

// The second byte's top two bits must equal 64, so 100.64.x.x through 100.127.x.x qualify.
bool is_v4_overlay(const IpAddr& ip) { return ip.octets[0] == 100 && (ip.octets[1] & 0xC0) == 64; }
bool is_v6_overlay(const IpAddr& ip) {
  return ip.octets[0] == 0xfd && ip.octets[1] == 0x7a && ip.octets[2] == 0x11 && ip.octets[3] == 0x5c &&
         ip.octets[4] == 0xa1 && ip.octets[5] == 0xe0;
}

}  // namespace

std::vector<LocalAddress> select_local_addresses(std::span<const AdapterAddress> adapters, std::size_t limit) {
  std::vector<LocalAddress> out;
  std::size_t v4_locals = 0;
  std::size_t v6_locals = 0;
  for (const AdapterAddress& a : adapters) {
    const IpAddr& ip = a.address;
    if (ip.is_v4()) {
      // Loopback 127/8 and link-local 169.254/16 are dropped before the overlay test and never
      // count toward limit.
      if (ip.octets[0] == 127 || (ip.octets[0] == 169 && ip.octets[1] == 254)) continue;
      if (is_v4_overlay(ip)) {
        out.push_back({ip, CandidateKind::Overlay});
      } else if (v4_locals < limit) {
        out.push_back({ip, CandidateKind::Local});
        ++v4_locals;
      }
    } else {
      if (is_v6_overlay(ip)) {
        out.push_back({ip, CandidateKind::Overlay});
      } else if ((ip.octets[0] & 0xE0) == 0x20 && v6_locals < limit) {
        out.push_back({ip, CandidateKind::Local});
        ++v6_locals;
      }
    }
  }
  return out;
}

CandidateList build_candidates_from(std::uint64_t sender_id, std::uint16_t port,
                                    const std::optional<SocketAddr>& public_address,
                                    std::span<const LocalAddress> locals) {
  CandidateList list;
  list.sender_id = sender_id;
  // Public goes in first, so a local address with the same IP and port is the one dropped.
  if (public_address) insert_candidate(list, {*public_address, CandidateKind::Public});
  for (const LocalAddress& local : locals) {
    insert_candidate(list, {SocketAddr{local.address, port, 0}, local.kind});
  }
  return list;
}

std::optional<IpAddr> select_invite_ipv4(std::span<const AdapterAddress> adapters) {
  std::optional<IpAddr> first;
  for (const AdapterAddress& a : adapters) {
    const IpAddr& ip = a.address;
    // Kept as the protocol states it: any second byte from 64 up, wider than 100.64.0.0/10.
    if (!ip.is_v4() || ip.octets[0] != 100 || ip.octets[1] < 64) continue;
    // An adapter whose lowercased name contains the substring wins at once; otherwise the first
    // qualifying address is kept.
    if (ascii_lower(a.adapter).find("tailscale") != std::string::npos) return ip;
    if (!first) first = ip;
  }
  return first;
}

}  // namespace glw
