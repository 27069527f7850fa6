/*
 * Joins a room through the signalling service. It opens a UDP link, learns the public address by
 * STUN, seals the local candidates, posts them and opens the host's offer. CancelOnStop's helper
 * thread turns a raised stop flag into a cancel of the blocking HTTP requests. The flag is also
 * checked after each step, so a stopped join returns join_cancelled rather than the failed
 * request's own error.
 */
#include "viewer/room_join.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "net/http_url.hpp"
#include "net/rendezvous.hpp"
#include "net/stun_client.hpp"
#include "platform/adapters.hpp"
#include "platform/cancel.hpp"
#include "platform/fatal.hpp"
#include "proto/prefix.hpp"
#include "proto/stun.hpp"
#include "viewer/viewer_link.hpp"

namespace glw {
namespace {

// Cancels the service's requests as soon as the stop flag rises, until it is dropped.
class CancelOnStop {
 public:
  // thread_ is declared last, so the mutex, the condition and done_ exist before the thread
  // starts. It polls the stop flag every 20 ms, or sooner when notified, and the lock is released
  // only inside wait_for. It cancels at most once and then exits.
  CancelOnStop(const CancelHandle& cancel, const JoinStop& stop)
      : thread_([this, cancel, stop] {
          reserve_fault_stack();
          std::unique_lock lock(mutex_);
          while (!done_) {
            if (stop.raised()) {
              cancel.cancel();
              return;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(20));
          }
        }) {}
  // Setting done_ under the lock and then notifying wakes the thread at once. join also returns
  // when the thread has already exited after cancelling.
  ~CancelOnStop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

ViewerError join_cancelled() { return ViewerError::signaling(cancelled_error().text); }

std::optional<SocketAddr> public_address(ViewerLink& link, std::span<const SocketAddr> servers, const JoinStop& stop) {
  StunProbe probe = send_stun_requests(link.socket(), servers);
  const std::uint64_t deadline = link.now() + STUN_WAIT_US;
  std::array<std::uint8_t, RECV_BUFFER_SIZE> buffer{};
  // Stops once every request is answered, STUN_WAIT_US has passed or stop is raised.
  while (!probe.pending.empty() && link.now() < deadline && !stop.raised()) {
    const RecvOutcome got = link.recv(buffer);
    if (got.kind == RecvOutcome::Kind::Nothing) {
      // With nothing received, it sleeps at most 50 ms and never past the deadline.
      link.wait_until(std::min(deadline, link.now() + 50'000));
      continue;
    }
    // Only STUN datagrams of up to 2048 bytes are parsed; anything else is skipped.
    if (got.kind != RecvOutcome::Kind::Stun || got.inner.size() > 2048) continue;
    if (auto response = parse_stun_response(got.inner)) match_stun_answer(probe, *response);
  }
  if (auto warning = symmetric_nat_warning(probe.answers)) GLW_WARN("{}", *warning);
  // The first answer is used. Without any answer the join goes on with an unknown public address,
  // which is logged below and passed to build_candidates as empty.
  if (probe.answers.empty()) return std::nullopt;
  return probe.answers.front();
}

}  // namespace

std::expected<OpenedEnvelope, ViewerError> open_offer(const RoomKeys& keys, std::span<const std::uint8_t> offer) {
  auto header = parse_envelope_header(offer);
  if (!header) return std::unexpected(ViewerError::signaling("the offer: " + fmt_datagram_error(header.error())));
  // A version mismatch is reported as a rejection carrying the offer's protocol and app versions,
  // before the key is tried.
  if (header->header.protocol_version != PROTOCOL_VERSION) {
    return std::unexpected(
        ViewerError::rejected(REJECT_VERSION, 0, header->header.protocol_version, header->header.app_version));
  }
  auto opened = open_envelope(keys.signal_key, offer);
  if (!opened) return std::unexpected(ViewerError::signaling("the offer: " + opened.error().text()));
  return *opened;
}

std::expected<RoomLink, ViewerError> join_room_through_service(const RoomKeys& keys, const JoinStop& stop) {
  auto socket = bind_dual_stack_udp(0, LINK_SEND_BUFFER, LINK_RECEIVE_BUFFER);
  if (!socket) return std::unexpected(ViewerError::context(CTX_OPENING_SOCKET, std::move(socket.error())));
  auto local = socket->local_addr();
  if (!local) return std::unexpected(ViewerError::context(CTX_LOCAL_ADDR, std::move(local.error())));
  auto link = open_link(std::move(*socket), keys, std::nullopt);
  if (!link) return std::unexpected(std::move(link.error()));

  const std::string base = signal_base_url();
  auto http = connect_http(base);
  if (!http) return std::unexpected(ViewerError::signaling(http.error().text));
  CancelHandle cancel;
  CancelOnStop stop_cancels(cancel, stop);

  const std::vector<SocketAddr> servers = fetch_stun_servers(*http, cancel);
  // Checked after each step, so a stop during the fetch or the probe ends the join with the cancel
  // error.
  if (stop.raised()) return std::unexpected(join_cancelled());
  const std::optional<SocketAddr> public_addr = public_address(*link, servers, stop);
  if (stop.raised()) return std::unexpected(join_cancelled());
  GLW_INFO("joining through {}; public address {}", base,
           public_addr ? fmt::format("{}", *public_addr) : std::string("unknown"));

  const CandidateList ours = build_candidates(link->instance_id(), local->port, public_addr);
  auto sealed = seal_envelope(keys.signal_key, EnvelopeRole::ViewerJoin, parse_version(), ours);
  if (!sealed) return std::unexpected(ViewerError::keys(sealed.error().text()));

  const auto hex = room_id_hex_chars(keys);
  auto answer = post_join(*http, std::string_view(hex.data(), hex.size()), *sealed, cancel);
  if (stop.raised()) return std::unexpected(join_cancelled());
  if (!answer) return std::unexpected(ViewerError::signaling(answer.error().text));
  // 404 means the room does not exist, and any other status besides 200 is a signalling error
  // naming that status.
  if (answer->status == 404) return std::unexpected(ViewerError::no_such_share());
  if (answer->status != 200) return std::unexpected(ViewerError::signaling(worker_answered_text(answer->status)));

  auto offer = open_offer(keys, answer->offer);
  if (!offer) return std::unexpected(std::move(offer.error()));
  GLW_INFO("the host offers {} addresses", offer->list.count);
  RoomLink joined;
  joined.candidates = build_join_candidates(offer->list);
  // The link moves into the RoomLink, which owns it through the unique_ptr.
  joined.link = std::make_unique<ViewerLink>(std::move(*link));
  return joined;
}

}  // namespace glw
