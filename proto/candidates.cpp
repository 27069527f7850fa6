/*
 * Keeps candidate lists free of duplicate addresses and within MAX_CANDIDATES, and converts them
 * to and from the wire form. write_candidates emits entries in list order. read_candidates
 * rebuilds a list by passing each decoded entry through insert_candidate.
 */
#include "proto/candidates.hpp"

#include <algorithm>

#include "proto/cursor.hpp"

namespace glw {

namespace {

// The kind does not count, nor does an IPv6 zone (it never travels).
bool same_address(const SocketAddr& a, const SocketAddr& b) { return a.ip == b.ip && a.port == b.port; }

}  // namespace

bool insert_candidate(CandidateList& list, const Candidate& candidate) {
  const auto used = list.candidates();
  // Only IP and port are compared, so the same address offered as Local and then Public keeps the
  // first kind.
  if (std::ranges::any_of(used, [&](const Candidate& c) { return same_address(c.address, candidate.address); })) {
    return false;
  }
  if (list.count >= MAX_CANDIDATES) return false;
  list.entries[list.count++] = candidate;
  return true;
}

DatagramResult<std::size_t> write_candidates(const CandidateList& list, std::span<std::uint8_t> out) {
  ByteWriter w(out);
  w.u64(list.sender_id);
  w.u8(list.count);
  for (const Candidate& c : list.candidates()) {
    w.u8(static_cast<std::uint8_t>(c.address.ip.family));
    w.u8(static_cast<std::uint8_t>(c.kind));
    w.bytes(std::span(c.address.ip.octets.data(), c.address.ip.size()));
    w.u16(c.address.port);
  }
  if (!w.ok()) return std::unexpected(w.error());
  return w.written();
}

DatagramResult<CandidateList> read_candidates(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  CandidateList list;
  list.sender_id = r.u64();
  const std::uint8_t count = r.u8();
  if (!r.ok()) return std::unexpected(r.error());
  // A count over 16 is refused before any entry is read; a count that runs past the bytes ends in
  // Short.
  if (count > MAX_CANDIDATES) return std::unexpected(DatagramError::OutOfRange);
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::uint8_t family = r.u8();
    if (!r.ok()) return std::unexpected(r.error());
    if (family != 4 && family != 6) return std::unexpected(DatagramError::OutOfRange);
    Candidate c;
    // The kind byte is stored as it comes, without checking that it is one of the three kinds
    // sent.
    c.kind = static_cast<CandidateKind>(r.u8());
    if (family == 4) {
      c.address.ip = IpAddr::v4(r.bytes<4>());
    } else {
      c.address.ip = IpAddr::v6(r.bytes<16>());
    }
    c.address.port = r.u16();
    if (!r.ok()) return std::unexpected(r.error());
    // The result is ignored: a repeated entry is consumed and dropped, so the list can hold fewer
    // entries than count.
    insert_candidate(list, c);
  }
  return list;
}

}  // namespace glw
