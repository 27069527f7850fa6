/*
 * Runs the signal thread: a Signal object alternates STUN rounds with long polls to the Worker
 * until the share is cancelled or stopped, then the room is deleted. Each turn refreshes the
 * public address once the round deadline has passed, seals the current candidate list into a host
 * offer, polls the Worker with it, and opens and queues each viewer join that comes back. STUN
 * answers arrive through the stun_answers ring, filled by another thread, and every wait goes
 * through park_until, so that thread or the share's end can wake it early. run_signal owns the
 * Worker connection when none was supplied, and the room is closed only if an offer went out.
 */
#include "host/signal.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "base/log.hpp"
#include "base/log_limit.hpp"
#include "host/host_shared.hpp"
#include "base/version.hpp"
#include "crypto/envelope_seal.hpp"
#include "net/http_url.hpp"
#include "net/rendezvous.hpp"
#include "net/stun_client.hpp"
#include "platform/adapters.hpp"
#include "platform/threads.hpp"

namespace glw {
namespace {

// A warning that repeats at most once per interval.
class Limited {
 public:
  // The first call always passes; later calls pass only once WORKER_WARNING_US has gone by since
  // the last one that passed. For example: allowed at 0 s, refused at 10 s, allowed again at 31 s.
  bool allow(std::uint64_t now) {
    if (warned_ && now - last_ < WORKER_WARNING_US) return false;
    warned_ = true;
    last_ = now;
    return true;
  }

 private:
  // Stays false until the first warning, so a last_ of 0 does not hold back a warning at a clock
  // reading under 30 s.
  bool warned_ = false;
  std::uint64_t last_ = 0;
};

// Comma-separated text of the addresses, e.g. two addresses give "a, b"; an empty list gives an
// empty string.
std::string join_addresses(const std::vector<SocketAddr>& addresses) {
  std::string out;
  for (const auto& a : addresses) out += (out.empty() ? "" : ", ") + to_string(a);
  return out;
}

class Signal {
 public:
  // Keeps references to keys, io and worker, so all three must outlive the Signal; the room id is
  // rendered as hex once here for every Worker path.
  Signal(const RoomKeys& keys, SignalContext& io, HttpClient& worker, std::uint16_t port, std::vector<SocketAddr> servers)
      : keys_(keys), io_(io), worker_(worker), port_(port), servers_(std::move(servers)) {
    const auto hex = room_id_hex_chars(keys);
    room_hex_.assign(hex.begin(), hex.end());
  }

  const std::string& room_hex() const { return room_hex_; }
  // Whether an offer went out, so that the Worker may hold the room.
  bool offered() const { return offered_; }

  // One turn of the loop; false when the thread should close the room and end without it
  // (the offer could not be sealed).
  bool turn() {
    Clock& clock = *io_.clock;
    // next_round_us_ starts at 0, so the first turn always runs a STUN round before the first
    // offer is sealed.
    if (clock.now_us() >= next_round_us_) stun_round();

    // The offer is sealed anew on every turn, so it carries the public address from the latest
    // STUN round.
    auto offer = seal_envelope(keys_.signal_key, EnvelopeRole::HostOffer, parse_version(), offered_candidates());
    if (!offer) {
      GLW_ERROR("sealing the offer: {}", offer.error());
      return false;
    }
    // The room exists from the first offer that goes out; after a cancel none does.
    if (io_.cancel->cancelled()) return true;
    // Set before the poll, so the room is still closed at the end even if this poll fails.
    offered_ = true;
    auto answer = host_poll(worker_, room_hex_, *offer, *io_.cancel);
    // Only a 200 carries joins; each blob is opened and queued on its own, and a blob that fails
    // is skipped without failing the turn.
    if (answer && answer->status == 200) {
      for (const auto& blob : answer->joins) queue_join(blob);
    } else if (answer) {
      if (status_warning_.allow(clock.now_us())) GLW_WARN("{}", worker_answered_text(answer->status));
      io_.park_until(clock.now_us() + WORKER_RETRY_US);
    } else if (!io_.cancel->cancelled()) {
      if (error_warning_.allow(clock.now_us())) GLW_WARN("the Worker: {}", answer.error().text);
      io_.park_until(clock.now_us() + WORKER_RETRY_US);
    }
    return true;
  }

 private:
  void stun_round() {
    Clock& clock = *io_.clock;
    // Drops answers left over from an earlier round, so they are never matched against this
    // round's transactions.
    while (io_.stun_answers->pop()) {
    }
    StunProbe probe = send_stun_requests(*io_.socket, servers_);
    // The next round is timed from when the requests went out, not from when this round ends.
    next_round_us_ = clock.now_us() + STUN_ROUND_US;
    const std::uint64_t deadline = clock.now_us() + STUN_WAIT_US;
    // Waits at most STUN_WAIT_US and ends early once every request is answered; park_until returns
    // early when an answer is forwarded, so the ring is checked again.
    while (!probe.pending.empty() && clock.now_us() < deadline) {
      if (auto answer = io_.stun_answers->pop()) {
        match_stun_answer(probe, StunResponse{answer->mapped, answer->transaction});
        continue;
      }
      io_.park_until(deadline);
    }
    // Only IPv4 answers count, and the first of them becomes the public address.
    std::vector<SocketAddr> v4;
    for (const auto& a : probe.answers)
      if (a.is_v4()) v4.push_back(a);
    // The warning fires only when a public address was known before, so a run of failed rounds
    // logs it once.
    if (v4.empty()) {
      if (public_) GLW_WARN("no STUN answer; offering local addresses only");
      public_.reset();
      return;
    }
    if (symmetric_nat_warning(v4))
      GLW_WARN("STUN servers saw different ports ({}): this network maps each destination to its own port "
               "(symmetric NAT); punching may fail",
               join_addresses(v4));
    // An unchanged address is neither logged nor recorded again.
    if (public_ && *public_ == v4.front()) return;
    public_ = v4.front();
    GLW_INFO("public address {}", *public_);
    // The link pairs the public IP with the socket's local port, not with the port that STUN saw.
    if (io_.record_direct_link)
      io_.record_direct_link(Invite::direct_to(SocketAddr::v4(public_->ip, port_), keys_.token));
  }

  // When the candidates callback is set, it replaces build_candidates; either one gets the local
  // port and the current public address, which may be empty.
  CandidateList offered_candidates() const {
    if (io_.candidates) return io_.candidates(port_, public_);
    return build_candidates(0, port_, public_);
  }

  void queue_join(const std::vector<std::uint8_t>& blob) {
    auto opened = open_envelope(keys_.signal_key, blob);
    if (!opened) {
      GLW_LOG_LIMITED(LogLevel::Info, 1, io_.clock->now_us(), "a join blob did not open: {}", opened.error());
      return;
    }
    // Envelopes in any other role are dropped without a log.
    if (opened->role != EnvelopeRole::ViewerJoin) return;
    const AppVersion& v = opened->app_version;
    GLW_LOG_LIMITED(LogLevel::Info, MAX_VIEWERS, io_.clock->now_us(),
                    "viewer app {}.{}.{} joining through the Worker from {} addresses", v.major, v.minor, v.patch,
                    candidate_count(opened->list));
    if (io_.joins->push(worker_join_from(opened->list)))
      GLW_LOG_LIMITED(LogLevel::Warn, 1, io_.clock->now_us(), "too many joins at once; one waits for its retry");
  }

  const RoomKeys& keys_;
  SignalContext& io_;
  HttpClient& worker_;
  std::uint16_t port_;
  std::vector<SocketAddr> servers_;
  std::string room_hex_;
  std::uint64_t next_round_us_ = 0;
  // Empty until a round gets an IPv4 answer, and reset whenever a round gets none.
  std::optional<SocketAddr> public_;
  bool offered_ = false;
  Limited status_warning_;
  Limited error_warning_;
};

std::string base_url_text(const BaseUrl& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", url.secure ? "https" : "http", v6 ? "[" : "", url.host, v6 ? "]" : "", url.port);
}

void close_room(HttpClient& worker, const std::string& room_hex) {
  // The share's cancel handle is cancelled by now: the delete gets its own.
  auto answer = worker.request(HttpMethod::Delete, "/api/host/" + room_hex, std::nullopt, DELETE_ROOM_TIMEOUT,
                               new_cancel_handle());
  // Any status under 300 counts as closed; every outcome, failure included, is only logged at info
  // level.
  if (!answer) GLW_INFO("closing the room: {}", answer.error().text);
  else if (answer->status < 300) GLW_INFO("closed the room at the Worker");
  else GLW_INFO("closing the room: {}", worker_answered_text(answer->status));
}

}  // namespace

// For example, a local_addr failure reads "local_addr: " followed by the I/O error's text.
std::string SignalError::text() const { return fmt::format("{}: {}", context, error.text); }

WorkerJoin worker_join_from(const CandidateList& list) {
  WorkerJoin join;
  join.viewer_id = list.sender_id;
  const auto candidates = list.candidates();
  // Copies at most as many candidates as the join has slots; any beyond that are dropped, and
  // unused slots stay empty.
  for (std::size_t i = 0; i < candidates.size() && i < join.candidates.size(); ++i) {
    SocketAddr a = candidates[i].address;
    // IPv4 addresses are rewritten as IPv4-mapped IPv6 with the same port, so the dual-stack
    // socket can send to them.
    if (a.is_v4()) a = SocketAddr{a.ip.to_v6_mapped(), a.port, 0};
    join.candidates[i] = a;
  }
  return join;
}

// A failed priority change is only warned about, and the thread runs on.
std::expected<void, SignalError> run_signal(const RoomKeys& keys, SignalContext& io) {
  if (auto priority = set_current_thread_priority(ThreadPriority::Normal); !priority)
    GLW_WARN("signal priority: {}", priority.error().text);
  // Holds the connection opened here when none was given; it lives until return because worker may
  // point into it.
  std::optional<HttpConnection> own;
  HttpClient* worker = io.worker;
  if (worker == nullptr) {
    auto opened = connect_http(signal_base_url());
    if (!opened) return std::unexpected(SignalError{"opening the connection to the Worker", opened.error()});
    own.emplace(std::move(*opened));
    worker = &*own;
  }
  const auto local = io.socket->local_addr();
  if (!local) return std::unexpected(SignalError{"local_addr", local.error()});
  // The STUN server list is fetched once, over the same connection, before the loop starts.
  std::vector<SocketAddr> servers = fetch_stun_servers(*worker, *io.cancel);
  GLW_INFO("signaling through {}, {} STUN servers, UDP port {}", base_url_text(worker->url()), servers.size(),
           local->port);

  Signal signal(keys, io, *worker, local->port, std::move(servers));
  // The cancel is checked before each turn and the stop flag after it; either one ends the loop
  // and leads to the room's close.
  for (;;) {
    if (io.cancel->cancelled()) break;
    if (!signal.turn()) return {};
    if (io.stop->load(std::memory_order_relaxed) != 0) break;
  }
  // A share stopped before its first offer (a cancelled STUN list fetch) has no room to close.
  if (signal.offered()) close_room(*worker, signal.room_hex());
  return {};
}

}  // namespace glw
