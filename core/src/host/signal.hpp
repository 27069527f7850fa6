#pragma once
// The "signal" thread: keeps the share's room open at the rendezvous service (the Worker) with
// one long poll after another, each carrying the host's current sealed candidates; learns the
// public address by STUN every 25 s; queues the viewers' joins for the control thread; deletes
// the room at the end. It sends STUN requests from a duplicate of the host's socket but never
// reads it: control forwards the answers.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/ring.hpp"
#include "crypto/keys.hpp"
#include "host/signal_records.hpp"
#include "platform/cancel.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/udp.hpp"
#include "proto/candidates.hpp"
#include "proto/invite.hpp"

namespace glw {

inline constexpr std::uint64_t STUN_ROUND_US = 25'000'000;
inline constexpr std::uint64_t STUN_WAIT_US = 1'000'000;
inline constexpr std::uint64_t WORKER_WARNING_US = 30'000'000;
inline constexpr std::uint64_t WORKER_RETRY_US = 5'000'000;
inline constexpr std::size_t JOIN_RING_SIZE = 16;

struct SignalError {
  std::string context;  // "opening the connection to the Worker", "local_addr"
  IoError error;
  std::string text() const;
};

struct SignalContext {
  const std::atomic<std::uint8_t>* stop = nullptr;
  Clock* clock = &system_clock();
  HttpClient* worker = nullptr;   // none: opened to the service's base URL
  const UdpSocket* socket = nullptr;
  RingConsumer<StunAnswer>* stun_answers = nullptr;
  RingProducer<WorkerJoin>* joins = nullptr;
  const CancelHandle* cancel = nullptr;
  // Returns at the deadline, or earlier when unparked (an answer forwarded, the share ending).
  std::function<void(std::uint64_t deadline_us)> park_until;
  // Direct links through the public address, for the user interface.
  std::function<void(const Invite&)> record_direct_link;
  // The candidates offered; default: this machine's adapters behind the public address.
  std::function<CandidateList(std::uint16_t port, const std::optional<SocketAddr>& public_address)> candidates;
};

// A viewer's candidates as the host's dual-stack socket sends to them.
WorkerJoin worker_join_from(const CandidateList& list);

std::expected<void, SignalError> run_signal(const RoomKeys& keys, SignalContext& io);

}  // namespace glw
