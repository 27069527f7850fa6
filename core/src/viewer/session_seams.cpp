// The session's real seams: the system's decoder, a connected UDP socket for direct links, the
// rendezvous service for rooms, find_host over the link, and the watch threads.
#include "viewer/room_join.hpp"
#include "viewer/session_attempt.hpp"
#include "viewer/viewer_link.hpp"
#include "viewer/watch_threads.hpp"

namespace glw {
namespace {

std::expected<std::unique_ptr<LinkPort>, ViewerError> open_direct_link(const SocketAddr& target, const RoomKeys& keys) {
  const SocketAddr any{target.is_v4() ? IpAddr::v4_unspecified() : IpAddr::v6_unspecified(), 0, 0};
  auto socket = bind_udp(any, LINK_SEND_BUFFER, LINK_RECEIVE_BUFFER);
  if (!socket) return std::unexpected(ViewerError::context(CTX_OPENING_SOCKET, std::move(socket.error())));
  if (auto connected = socket->connect(target); !connected)
    return std::unexpected(ViewerError::context(CTX_OPENING_SOCKET, std::move(connected.error())));
  auto link = open_link(std::move(*socket), keys, target);
  if (!link) return std::unexpected(std::move(link.error()));
  return std::make_unique<ViewerLink>(std::move(*link));
}

}  // namespace

SessionSeams system_session_seams() {
  SessionSeams seams;
  seams.open_decoder = open_decoder_session;
  seams.needs_nvidia = decoder_needs_nvidia();
  seams.open_direct = open_direct_link;
  seams.join_room = join_room_through_service;
  seams.join_record = build_join_record;
  seams.find = [](LinkPort& link, const Hello& join, const JoinCandidates& candidates,
                  const std::atomic<std::uint8_t>& cancel) { return find_host(link, join, candidates, cancel); };
  seams.watch = run_watch;
  return seams;
}

}  // namespace glw
