/*
 * Gathers local addresses of any family, at most four, into the candidate list, and picks the
 * invite IPv4 address from IPv4 adapters only.
 */
#include "platform/adapters.hpp"

namespace glw {

namespace {
constexpr std::size_t LOCAL_CANDIDATE_LIMIT = 4;
}  // namespace

std::vector<LocalAddress> local_candidates(std::size_t limit) {
  return select_local_addresses(adapter_addresses(AdapterFamily::Any), limit);
}

CandidateList build_candidates(std::uint64_t sender_id, std::uint16_t port,
                               const std::optional<SocketAddr>& public_address) {
  return build_candidates_from(sender_id, port, public_address, local_candidates(LOCAL_CANDIDATE_LIMIT));
}

std::optional<IpAddr> pick_invite_ipv4() { return select_invite_ipv4(adapter_addresses(AdapterFamily::V4)); }

}  // namespace glw
