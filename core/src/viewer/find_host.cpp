/*
 * Finds and joins the host. The candidate list is either one direct address or an offer's
 * addresses, deduplicated and capped at 24. FindHost sends the join Hello to every candidate each
 * round: every 250 ms for the first 3 s, then every second. From round 4 it adds a probe-flagged
 * copy, and for a direct address it sends an unsealed probe on rounds 1, 5 and 9. Each step reads
 * a bounded batch of datagrams: a Config admits us, most rejects end the search, and a full host
 * restarts the 10 s window. At the deadline, time_out picks the most telling error. find_host
 * loops step and wait_until, checking the cancel flag.
 */
#include "viewer/find_host.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/computer_name.hpp"
#include "platform/random.hpp"
#include "proto/datagram.hpp"

namespace glw {

namespace {
// Negative values become 0, and anything above 65535 becomes 65535.
std::uint16_t clamp16u(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)); }
bool same_addr(const SocketAddr& a, const SocketAddr& b) { return canonical_addr(a) == canonical_addr(b); }
}  // namespace

// The one address is both the only candidate and the direct one.
JoinCandidates direct_join_candidates(const SocketAddr& address) { return {{address}, address}; }

// Duplicates are found by comparing canonical_addr forms; direct stays empty for an offer.
JoinCandidates build_join_candidates(const CandidateList& offer) {
  JoinCandidates out;
  for (const auto& c : offer.candidates()) {
    if (out.addresses.size() == MAX_JOIN_CANDIDATES) break;
    if (std::ranges::none_of(out.addresses, [&](const SocketAddr& a) { return same_addr(a, c.address); }))
      out.addresses.push_back(c.address);
  }
  return out;
}

Hello make_join_record(const ShareToken& token, JoinLimits limits, std::int64_t monitor_width,
                       std::int64_t monitor_height, std::uint32_t bitrate_cap_kbps, std::uint32_t join_id,
                       std::string_view name) {
  Hello h;
  h.version = PROTOCOL_VERSION;
  h.token = token;
  h.app = parse_version();
  h.flags = 0;
  h.wants = HELLO_WANTS_PARITY | HELLO_WANTS_SOUND;
  h.codec_mask = CODEC_MASK_HEVC;
  // Limits above 65535 are cut to fit the 16-bit fields.
  h.max_width = static_cast<std::uint16_t>(std::min<std::uint32_t>(limits.max_width, 65535));
  h.max_height = static_cast<std::uint16_t>(std::min<std::uint32_t>(limits.max_height, 65535));
  h.monitor_width = clamp16u(monitor_width);
  h.monitor_height = clamp16u(monitor_height);
  h.refresh_centihertz = 0;
  h.bitrate_cap_kbps = bitrate_cap_kbps;
  h.join_id = join_id;
  h.name = fill_name_field(name);
  return h;
}

std::expected<Hello, ViewerError> build_join_record(const ShareToken& token, JoinLimits limits,
                                                    std::int64_t monitor_width, std::int64_t monitor_height,
                                                    std::uint32_t bitrate_cap_kbps) {
  std::array<std::uint8_t, 4> id{};
  if (auto r = fill_random(id); !r) return std::unexpected(ViewerError::no_randomness(r.error()));
  // The four random bytes are read little-endian: bytes 01 02 03 04 give 0x04030201.
  const std::uint32_t join_id = id[0] | (id[1] << 8) | (id[2] << 16) | (std::uint32_t{id[3]} << 24);
  // A failing computer_name gives an empty name rather than an error.
  return make_join_record(token, limits, monitor_width, monitor_height, bitrate_cap_kbps, join_id,
                          computer_name().value_or(""));
}

FindHost::FindHost(Hello join, JoinCandidates candidates, std::uint64_t now, LogHook log)
    : join_(join), candidates_(std::move(candidates)), log_(std::move(log)), start_(now),
      deadline_(now + FIND_WINDOW_US), next_round_(now) {
  // The stored Hello has no flags; send_round sets the probe flag only on its copy.
  join_.flags = 0;
}

bool FindHost::is_candidate(const SocketAddr& addr) const {
  return std::ranges::any_of(candidates_.addresses, [&](const SocketAddr& a) { return same_addr(a, addr); });
}

void FindHost::send_round(LinkPort& link, std::uint64_t now) {
  ++round_;
  Hello probe = join_;
  probe.flags = HELLO_FLAG_PROBE;
  for (const auto& addr : candidates_.addresses) {
    link.send_control_to(Message{join_}, addr);
    // From the fourth round on, each candidate also gets a probe-flagged copy right after the
    // plain Hello.
    if (round_ >= 4) link.send_control_to(Message{probe}, addr);
  }
  // Rounds 1, 5 and 9 only (0, 1 and 2 s): enough to tell a host of another version.
  if (candidates_.direct && round_ % 4 == 1 && round_ <= 9) {
    // If encode_probe_hello fails, the unsealed probe is skipped for that round.
    if (auto n = encode_probe_hello(probe_)) link.send_unsealed_to(std::span(probe_).first(*n), *candidates_.direct);
  }
  const std::uint64_t this_round = next_round_;
  // Rounds are scheduled from the planned time, not from now, so a late step does not shift later
  // rounds. Starting at 0, they fall at 0, 0.25 … 2.75 and 3.0 s, then at 4.0, 5.0 s and so on.
  next_round_ = this_round + (this_round - start_ < FAST_ROUNDS_US ? FAST_ROUND_GAP_US : SLOW_ROUND_GAP_US);
  (void)now;
}

std::optional<FindResult> FindHost::step(LinkPort& link) {
  const std::uint64_t now = link.now();
  if (now >= deadline_) return time_out();
  if (now >= next_round_) send_round(link, now);
  // A bounded batch, so that a socket kept full cannot hide the cancel and the deadline.
  const std::uint64_t batch_end = now + RECV_BATCH_US;
  for (std::size_t taken = 0; taken < RECV_BATCH_DATAGRAMS; ++taken) {
    const RecvOutcome got = link.recv(buffer_);
    if (got.kind == RecvOutcome::Kind::Nothing) break;
    const std::uint64_t at = link.now();
    if (auto r = handle(link, got, at)) return r;
    if (at >= batch_end) break;
  }
  return std::nullopt;
}

std::optional<FindResult> FindHost::handle(LinkPort& link, const RecvOutcome& got, std::uint64_t now) {
  using K = RecvOutcome::Kind;
  if (got.kind == K::UnsealedReject) {
    // Anyone can send an unsealed datagram: only a candidate's may end the search.
    if (!link.has_peer() && !is_candidate(got.from)) return std::nullopt;
    const Reject& r = got.reject;
    // A different protocol version is reported as a version reject carrying the host's version and
    // app.
    if (r.version != PROTOCOL_VERSION)
      return FindResult{ViewerError::rejected(REJECT_VERSION, static_cast<std::uint8_t>(r.detail), r.version, r.app)};
    // A wrong-room reject is ignored, leaving the search to the other candidates or to the
    // time-out.
    if (r.reason == REJECT_WRONG_ROOM) return std::nullopt;
    return FindResult{
        ViewerError::rejected(r.reason, static_cast<std::uint8_t>(r.detail), PROTOCOL_VERSION, r.app)};
  }
  if (got.kind != K::Sealed) return std::nullopt;
  auto parsed = parse_datagram(got.inner);
  if (!parsed) return std::nullopt;
  const auto* message = std::get_if<Message>(&*parsed);
  if (message == nullptr) return std::nullopt;
  // With no direct address, an unknown sender of a parsed sealed message becomes a candidate, up
  // to 24, so later rounds reach it too.
  if (!candidates_.direct && !is_candidate(got.from) && candidates_.addresses.size() < MAX_JOIN_CANDIDATES) {
    candidates_.addresses.push_back(got.from);
    emit_log(log_, LogLevel::Info, fmt::format("the host answers from {}", got.from));
  }
  return handle_sealed(link, *message, got.from, now);
}

std::optional<FindResult> FindHost::handle_sealed(LinkPort& link, const Message& message, const SocketAddr& from,
                                                  std::uint64_t now) {
  if (const auto* r = std::get_if<Reject>(&message)) {
    // A full host restarts the 10 s window from now and puts the next round off by retry_ms, at
    // least 1000: retry_ms 300 waits 1 s, and 2500 waits 2.5 s.
    if (r->reason == REJECT_FULL) {
      emit_log(log_, LogLevel::Info, "the host is full; retrying");
      full_ = *r;
      deadline_ = now + FIND_WINDOW_US;
      next_round_ = now + std::max<std::uint64_t>(r->retry_ms, 1000) * 1000;
      return std::nullopt;
    }
    // Not-joined is ignored; probe-heard remembers the sender so that time_out can report a path
    // MTU error.
    if (r->reason == REJECT_NOT_JOINED) return std::nullopt;
    if (r->reason == REJECT_PROBE_HEARD) {
      probe_heard_ = from;
      return std::nullopt;
    }
    return FindResult{ViewerError::rejected(r->reason, static_cast<std::uint8_t>(r->detail), PROTOCOL_VERSION, r->app)};
  }
  if (const auto* config = std::get_if<Config>(&message)) {
    // Only a link without a peer is connected; with a peer already set, the Config is returned as
    // it is.
    if (!link.has_peer()) {
      if (auto c = link.connect(from); !c) return FindResult{ViewerError::context(CTX_CONNECTING, c.error())};
    }
    return FindResult{FindAdmitted{*config, from}};
  }
  return std::nullopt;
}

FindResult FindHost::time_out() const {
  // The order of preference is a remembered full reject, then a heard probe, then no answer from
  // the direct address, and otherwise no path.
  if (full_)
    return ViewerError::rejected(REJECT_FULL, static_cast<std::uint8_t>(full_->detail), full_->version, full_->app);
  if (probe_heard_) return ViewerError::path_mtu(*probe_heard_);
  if (candidates_.direct) return ViewerError::no_answer(*candidates_.direct);
  return ViewerError::no_path();
}

FindResult find_host(LinkPort& link, const Hello& join, const JoinCandidates& candidates,
                     const std::atomic<std::uint8_t>& cancel, const LogHook& log) {
  // A cancel raised before the start returns without sending anything.
  if (cancel.load(std::memory_order_acquire) != 0) return FindCancelled{};
  FindHost search(join, candidates, link.now(), log);
  for (;;) {
    if (auto r = search.step(link)) return std::move(*r);
    // Each wait lasts until the earlier of the deadline and the next round, and cancel is checked
    // after every wait.
    link.wait_until(search.wake_time());
    if (cancel.load(std::memory_order_acquire) != 0) return FindCancelled{};
  }
}

}  // namespace glw
