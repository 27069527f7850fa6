/*
 * Runs one relay thread that moves UDP datagrams between a viewer and a host on loopback. The
 * constructor opens two non-blocking sockets and an eventfd, binds both sockets to ports the
 * kernel picks, and starts the thread only if both binds succeed. In run(), each datagram received
 * passes through its direction's StratifiedLoss, which either drops it or gives it a delay.
 * Delayed datagrams wait in one priority queue ordered by release time and are sent once due.
 * Per-direction atomic counters are written by the thread and read by counts() from other threads.
 * The destructor wakes the thread through the eventfd, joins it, then closes the descriptors.
 */
#include "e2e/lossy_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <queue>
#include <vector>

#include "e2e/stratified_loss.hpp"

namespace glw::test {
namespace {

// Indices into counters_ and links; they match counts(0) for to_host() and counts(1) for
// to_viewer().
constexpr int TO_HOST = 0, TO_VIEWER = 1;

sockaddr_in loopback_at(std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  out.sin_port = htons(port);
  return out;
}

// A loopback socket on a port the kernel picks; its port, or 0 on failure (`error` says why).
std::uint16_t bind_loopback(int fd, std::string& error) {
  // Room for a burst of a frame's datagrams while the thread is elsewhere: a datagram the kernel
  // throws away here would be loss the counts do not show.
  // Should it happen anyway, the kernel's count of it comes with each datagram (SO_RXQ_OVFL).
  const int room = 1 << 20, on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  // Port 0 asks the kernel for a free port; getsockname then reads back which one it chose.
  sockaddr_in local = loopback_at(0);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    error = std::string("binding 127.0.0.1: ") + std::strerror(errno);
    return 0;
  }
  return ntohs(local.sin_port);
}

// A datagram that passed the loss and is held until `release`, with the direction that decides the
// socket and destination it leaves by.
struct Waiting {
  std::chrono::steady_clock::time_point release;
  std::uint64_t order = 0;  // arrival order, so equal release times keep it
  int direction = TO_HOST;
  std::vector<std::uint8_t> bytes;
};

// std::priority_queue keeps its greatest element on top, so a "greater" comparison puts the
// earliest release on top, and for equal times the lower arrival order: orders 3 and 4 at the same
// time leave 3 first.
struct ReleasedLater {
  bool operator()(const Waiting& a, const Waiting& b) const {
    return a.release != b.release ? a.release > b.release : a.order > b.order;
  }
};

}  // namespace

std::string LinkCounts::text() const {
  return fmt::format("{} forwarded, {} dropped, {} not sent, {} overflowed: {:.2f}% lost", forwarded, dropped,
                     send_failed, overflowed, drop_percent());
}

LossyRelay::LossyRelay(std::uint16_t host_port, const LossyLinkSettings& settings)
    : settings_(settings), host_port_(host_port) {
  viewer_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  host_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Any failure here leaves the ports at 0 and starts no thread.
  if (viewer_fd_ < 0 || host_fd_ < 0 || wake_fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  viewer_port_ = bind_loopback(viewer_fd_, error_);
  // A failed first bind returns 0, so the second is skipped and error_ keeps the first reason.
  if (viewer_port_ != 0) host_side_port_ = bind_loopback(host_fd_, error_);
  if (host_side_port_ != 0) thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  for (int fd : {viewer_fd_, host_fd_, wake_fd_})
    if (fd >= 0) ::close(fd);
}

LinkCounts LossyRelay::counts(int direction) const {
  const Counters& c = counters_[direction];
  // Each counter is loaded on its own, so the four values may come from slightly different
  // moments.
  return {c.forwarded.load(), c.dropped.load(), c.send_failed.load(), c.overflowed.load()};
}

void LossyRelay::run() {
  // Same settings and seed, but the direction index gives each direction its own drop pattern.
  StratifiedLoss links[2] = {
      StratifiedLoss(settings_.loss_percent, settings_.delay, settings_.jitter, settings_.seed, TO_HOST),
      StratifiedLoss(settings_.loss_percent, settings_.delay, settings_.jitter, settings_.seed, TO_VIEWER)};
  std::priority_queue<Waiting, std::vector<Waiting>, ReleasedLater> queue;
  std::uint64_t arrivals = 0;
  const sockaddr_in host = loopback_at(host_port_);
  std::optional<sockaddr_in> viewer;  // learnt from its first datagram
  std::vector<std::uint8_t> buffer(65536);

  auto release_due = [&](std::chrono::steady_clock::time_point now) {
    while (!queue.empty() && queue.top().release <= now) {
      const Waiting& w = queue.top();
      Counters& c = counters_[w.direction];
      const bool to_host = w.direction == TO_HOST;
      const int fd = to_host ? host_fd_ : viewer_fd_;
      // A datagram for the viewer before the viewer has sent anything has no address; it is
      // counted as send_failed.
      const sockaddr_in* to = to_host ? &host : (viewer ? &*viewer : nullptr);
      if (to != nullptr && ::sendto(fd, w.bytes.data(), w.bytes.size(), 0, reinterpret_cast<const sockaddr*>(to),
                                    sizeof *to) == static_cast<ssize_t>(w.bytes.size()))
        ++c.forwarded;
      else
        ++c.send_failed;
      queue.pop();
    }
  };

  // Takes what waits on `fd` (a bounded batch, so that releases are not held up).
  auto take = [&](int fd, int direction) {
    // The batch is capped at 256 so a flood on one socket cannot hold back releases that are due.
    for (int n = 0; n < 256; ++n) {
      sockaddr_in from{};
      iovec io{buffer.data(), buffer.size()};
      alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint32_t))];
      msghdr header{};
      header.msg_name = &from;
      header.msg_namelen = sizeof from;
      header.msg_iov = &io;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t got = ::recvmsg(fd, &header, 0);
      // On a non-blocking socket, an empty queue ends the batch with an error (EAGAIN).
      if (got < 0) return;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        std::uint32_t so_far = 0;  // since the socket opened
        std::memcpy(&so_far, CMSG_DATA(c), sizeof so_far);
        // The kernel reports a running total since the socket opened, so the value is stored, not
        // added.
        counters_[direction].overflowed.store(so_far);
      }
      if (direction == TO_VIEWER && (from.sin_port != host.sin_port || from.sin_addr.s_addr != host.sin_addr.s_addr))
        continue;  // only the host talks to this socket
      // The viewer's address is taken from every datagram it sends, so the latest sender becomes
      // the destination for replies.
      if (direction == TO_HOST) viewer = from;
      StratifiedLoss& link = links[direction];
      if (link.drop_next()) {
        ++counters_[direction].dropped;
        continue;
      }
      queue.push({std::chrono::steady_clock::now() + link.next_delay(), arrivals++, direction,
                  std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got)});
    }
  };

  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    release_due(now);
    timespec timeout{};
    const timespec* wait = nullptr;  // nothing queued: until a datagram or the end
    if (!queue.empty()) {
      // release_due has just sent everything due by `now`, so the top's release is later and
      // `left` is positive.
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(queue.top().release - now);
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      wait = &timeout;
    }
    pollfd fds[3] = {{viewer_fd_, POLLIN, 0}, {host_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::ppoll(fds, 3, wait, nullptr) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake check comes first, so datagrams still pending are never read once the end is asked
    // for.
    if (fds[2].revents != 0) return;
    if (fds[0].revents != 0) take(viewer_fd_, TO_HOST);
    if (fds[1].revents != 0) take(host_fd_, TO_VIEWER);
  }
}

}  // namespace glw::test
