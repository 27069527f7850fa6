#pragma once
// Candidate lists: where a side can be reached, as sent inside the signalling envelope.
// Wire form (little-endian): u64 sender id, u8 count (0..16), then per entry a family byte
// (4 or 6), a kind byte, the address bytes (4 or 16, in address order) and a u16 port.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/datagram_error.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

// Readers keep any byte value; these three are the ones we send.
enum class CandidateKind : std::uint8_t { Local = 1, Public = 2, Overlay = 3 };

struct Candidate {
  SocketAddr address;
  CandidateKind kind = CandidateKind::Local;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

inline constexpr std::size_t MAX_CANDIDATES = 16;
inline constexpr std::size_t CANDIDATE_LIST_HEADER = 9;
inline constexpr std::size_t MAX_CANDIDATE_LIST_BYTES = CANDIDATE_LIST_HEADER + MAX_CANDIDATES * 20;  // 329

struct CandidateList {
  std::uint64_t sender_id = 0;  // the viewer's instance id; 0 from the host
  std::array<Candidate, MAX_CANDIDATES> entries{};
  std::uint8_t count = 0;

  std::span<const Candidate> candidates() const { return {entries.data(), count}; }
  friend bool operator==(const CandidateList& a, const CandidateList& b) {
    return a.sender_id == b.sender_id && std::ranges::equal(a.candidates(), b.candidates());
  }
};

// Adds the candidate unless its address (family, address, port) is already listed or the list
// is full; says whether it was added.
bool insert_candidate(CandidateList& list, const Candidate& candidate);
inline std::size_t candidate_count(const CandidateList& list) { return list.count; }

// Bytes written, or BufferTooSmall.
DatagramResult<std::size_t> write_candidates(const CandidateList& list, std::span<std::uint8_t> out);
// Duplicates are dropped as insert_candidate drops them; bytes after the last entry are ignored.
DatagramResult<CandidateList> read_candidates(std::span<const std::uint8_t> bytes);

}  // namespace glw
