/*
 * Acts as a fake host on a loopback UDP socket. The constructor binds an ephemeral port with
 * kernel receive timestamps and starts `run`, which polls in 20 ms steps until the destructor sets
 * `stop_`. Each datagram goes to `handle`: it parses the datagram, opens viewer-sealed ones,
 * records a `Heard` under `mutex_`, wakes waiters, then answers the matching script lines unless
 * `go_quiet` was called. `answered_` and `next_packet_` are touched only by that thread, while
 * `heard_` is shared with callers of `heard` and `wait_until_heard`.
 */
#include "e2e/scripted_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "proto/datagram.hpp"
#include "proto/invite.hpp"

namespace glw::test {
namespace {

SocketAddr from_sockaddr(const sockaddr_in& in) {
  std::array<std::uint8_t, 4> ip{};
  std::memcpy(ip.data(), &in.sin_addr.s_addr, 4);
  return SocketAddr::v4(IpAddr::v4(ip), ntohs(in.sin_port));
}

sockaddr_in to_sockaddr(const SocketAddr& addr) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(addr.port);
  std::memcpy(&out.sin_addr.s_addr, addr.ip.octets.data(), 4);
  return out;
}

// An unsealed Hello that is not a probe counts as Unreadable, as does any other unsealed message;
// only sealed messages are told apart as Bye or OtherMessage.
HeardKind kind_of(const Message& message, bool sealed) {
  if (const auto* hello = std::get_if<Hello>(&message)) {
    if (!sealed) return hello->probe() ? HeardKind::UnsealedProbe : HeardKind::Unreadable;
    return hello->probe() ? HeardKind::ProbeHello : HeardKind::Hello;
  }
  if (!sealed) return HeardKind::Unreadable;
  return std::holds_alternative<Bye>(message) ? HeardKind::Bye : HeardKind::OtherMessage;
}

}  // namespace

ScriptedHost::ScriptedHost(const ShareToken& token, std::vector<ScriptLine> script)
    : token_(token), script_(std::move(script)), answered_(script_.size(), false) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // On failure `error_` says why and no thread starts, so the destructor has nothing to join, and
  // `fd_` stays negative so nothing is closed.
  if (fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  // The kernel stamps each datagram as it arrives, so gaps between the viewer's datagrams are
  // measured without this thread's own scheduling in them.
  const int on = 1;
  // Port 0 lets the kernel choose; `getsockname` then reads the chosen port back into `local`.
  sockaddr_in local = to_sockaddr(SocketAddr::v4(IpAddr::v4_loopback(), 0));
  socklen_t length = sizeof local;
  if (::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    error_ = std::string("binding 127.0.0.1: ") + std::strerror(errno);
    return;
  }
  address_ = from_sockaddr(local);
  // The thread starts last, once `fd_` and `address_` are set.
  thread_ = std::thread([this] { run(); });
}

ScriptedHost::~ScriptedHost() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string ScriptedHost::direct_link() const { return format_direct_link(address_, token_); }

std::vector<Heard> ScriptedHost::heard() const {
  const std::scoped_lock lock(mutex_);
  return heard_;
}

bool ScriptedHost::wait_until_heard(const std::function<bool(const std::vector<Heard>&)>& done,
                                    std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return heard_more_.wait_for(lock, limit, [&] { return done(heard_); });
}

void ScriptedHost::run() {
  std::vector<std::uint8_t> buffer(2048);
  std::array<std::uint8_t, 256> control{};
  // The destructor's join waits at most about one 20 ms poll timeout before this check sees
  // `stop_`.
  while (!stop_.load()) {
    pollfd waiting{fd_, POLLIN, 0};
    // A timeout or interrupted poll just loops back to check `stop_` again.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    sockaddr_in from{};
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd_, &header, 0);
    if (n < 0) continue;
    // This stays zero when no SCM_TIMESTAMPNS control message came with the datagram.
    std::chrono::nanoseconds arrival{0};
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        arrival = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
      }
    }
    handle(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), arrival, from_sockaddr(from));
  }
}

void ScriptedHost::handle(std::vector<std::uint8_t> bytes, std::chrono::nanoseconds arrival, const SocketAddr& from) {
  // Every datagram is recorded, even one that fails to parse; it then keeps the default kind
  // Unreadable and no message.
  Heard heard;
  heard.size = bytes.size();
  heard.arrival = arrival;
  if (auto parsed = parse_datagram(bytes)) {
    if (const auto* plain = std::get_if<Message>(&*parsed)) {
      heard.kind = kind_of(*plain, false);
      heard.message = *plain;
    } else if (const auto* sealed = std::get_if<SealedHeader>(&*parsed); sealed && sealed->form == SealedForm::Viewer) {
      // Each viewer seals with a key of its own, derived from the token and its instance id.
      const ViewerKey key = derive_viewer_key_for(token_, sealed->instance_id);
      // If opening fails, the datagram stays Unreadable with no message.
      if (auto inner = open_datagram(key.key(), *sealed, bytes)) {
        if (auto message = parse_datagram(*inner); message && std::holds_alternative<Message>(*message)) {
          heard.message = std::get<Message>(*message);
          heard.kind = kind_of(*heard.message, true);
        }
      }
    }
  }
  {
    const std::scoped_lock lock(mutex_);
    heard_.push_back(heard);
  }
  // Notifying after the lock is released lets `wait_until_heard` re-run its predicate on the new
  // entry.
  heard_more_.notify_all();
  // A quiet host still records what it hears; it only stops answering.
  if (quiet_.load()) return;
  for (std::size_t i = 0; i < script_.size(); ++i) {
    // One datagram can trigger several lines, answered in script order; a line without
    // `every_time` fires only on its first match.
    if (script_[i].when != heard.kind || (answered_[i] && !script_[i].every_time)) continue;
    answered_[i] = true;
    answer(script_[i], from);
  }
}

void ScriptedHost::answer(const ScriptLine& line, const SocketAddr& to) {
  std::array<std::uint8_t, MAX_SEALED_DATAGRAM> out{};
  // A sealed answer is encoded after SEALED_HOST_HEADER bytes, leaving room at the front for the
  // sealer.
  const std::size_t at = line.sealed ? SEALED_HOST_HEADER : 0;
  auto encoded = encode_message(line.answer, std::span(out).subspan(at, MAX_PLAIN_DATAGRAM));
  if (!encoded) return;
  std::size_t length = *encoded;
  if (line.sealed) {
    const RoomKeys keys = derive_room_keys(token_);
    // The host's control thread seals with its own selector and packet counter.
    HostSealer sealer(HOST_SELECTOR_CONTROL, next_packet_);
    auto sealed = sealer.seal(keys.host_key, length, out);
    if (!sealed) return;
    // The counter advances only on a successful seal, so each sent sealed answer carries a new
    // packet number.
    next_packet_ = sealer.next_packet();
    length = *sealed;
  }
  const sockaddr_in peer = to_sockaddr(to);
  (void)::sendto(fd_, out.data(), length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

}  // namespace glw::test
