// Batched UDP sends on Linux: sendmmsg, each message carrying a run of equal-length datagrams
// as one UDP_SEGMENT (GSO) super-datagram that the kernel cuts up again. A kernel or route that
// refuses segmentation turns it off for the process, and plain sendmmsg carries on.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/detail/sockaddr_native.hpp"
#include "platform/detail/udp_backend.hpp"
#include "platform/udp_batch.hpp"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace glw {
namespace {

constexpr std::size_t MAX_SEGMENTS = 64;         // the kernel's limit per super-datagram
constexpr std::size_t MAX_GSO_BYTES = 65'000;     // below the UDP payload limit of both families
constexpr unsigned MAX_MESSAGES_PER_CALL = 1024;  // UIO_MAXIOV

std::atomic<bool> gso_usable{true};

struct Scratch {
  std::vector<mmsghdr> messages;
  std::vector<iovec> iovs;
  std::vector<std::uint8_t> control;  // one UDP_SEGMENT cmsg per message
};

bool refuses_gso(int err) { return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP; }

// Lays the datagrams out as messages; with `gso`, runs of equal length share one message.
void build(Scratch& s, std::span<const std::span<const std::uint8_t>> datagrams, sockaddr_storage& dest,
           socklen_t dest_length, bool gso) {
  const std::size_t n = datagrams.size();
  constexpr std::size_t cmsg_space = CMSG_SPACE(sizeof(std::uint16_t));
  s.iovs.resize(n);
  s.messages.resize(n);
  s.control.assign(n * cmsg_space, 0);
  std::size_t m = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t length = datagrams[i].size();
    std::size_t run = 1;
    if (gso && length > 0) {
      const std::size_t limit = std::min(MAX_SEGMENTS, MAX_GSO_BYTES / length);
      while (i + run < n && run < limit && datagrams[i + run].size() == length) ++run;
      // A shorter datagram may close a run as its last segment.
      if (i + run < n && run < limit && datagrams[i + run].size() < length && datagrams[i + run].size() > 0) ++run;
    }
    for (std::size_t j = 0; j < run; ++j) {
      s.iovs[i + j].iov_base = const_cast<std::uint8_t*>(datagrams[i + j].data());
      s.iovs[i + j].iov_len = datagrams[i + j].size();
    }
    msghdr& h = s.messages[m].msg_hdr;
    h = msghdr{};
    h.msg_name = &dest;
    h.msg_namelen = dest_length;
    h.msg_iov = &s.iovs[i];
    h.msg_iovlen = run;
    if (run > 1) {
      h.msg_control = s.control.data() + m * cmsg_space;
      h.msg_controllen = cmsg_space;
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto segment = static_cast<std::uint16_t>(length);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
    s.messages[m].msg_len = 0;
    ++m;
    i += run;
  }
  s.messages.resize(m);
}

}  // namespace

IoResult<void> send_batch_to(const UdpSocket& socket, std::span<const std::span<const std::uint8_t>> datagrams,
                             const SocketAddr& to) {
  thread_local Scratch scratch;
  int dest_length = 0;
  sockaddr_storage dest = native::to_sockaddr(udp_backend::destination(socket, to), dest_length);
  const int fd = static_cast<int>(socket.handle());
  bool gso = gso_usable.load(std::memory_order_relaxed);
  build(scratch, datagrams, dest, static_cast<socklen_t>(dest_length), gso);
  IoResult<void> result;
  std::size_t at = 0;
  while (at < scratch.messages.size()) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(scratch.messages.size() - at, MAX_MESSAGES_PER_CALL));
    const int sent = ::sendmmsg(fd, &scratch.messages[at], count, 0);
    if (sent > 0) {
      at += static_cast<std::size_t>(sent);
      continue;
    }
    const int err = sent == 0 ? EAGAIN : errno;
    if (err == EINTR) continue;
    if (gso && refuses_gso(err) && scratch.messages[at].msg_hdr.msg_controllen != 0) {
      // Segmentation refused: send the rest one datagram per message from here on.
      gso_usable.store(false, std::memory_order_relaxed);
      gso = false;
      const std::size_t first = static_cast<std::size_t>(scratch.messages[at].msg_hdr.msg_iov - scratch.iovs.data());
      build(scratch, datagrams.subspan(first), dest, static_cast<socklen_t>(dest_length), false);
      at = 0;
      continue;
    }
    const IoError error = io_error_from_std(std::error_code(err, std::generic_category()));
    if (!is_timeout(error) && result) result = std::unexpected(error);
    ++at;  // that message is lost; the rest still go
  }
  return result;
}

bool udp_batch_saves_calls() { return true; }

}  // namespace glw
