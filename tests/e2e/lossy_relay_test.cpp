// The lossy link the whole-program loss test runs through: its loss pattern, and the relay
// passing numbered datagrams both ways between two loopback sockets of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "e2e/lossy_relay.hpp"
#include "e2e/stratified_loss.hpp"
#include "support/hang_guard.hpp"

namespace glw::relay_test {
namespace {

using namespace std::chrono_literals;
using test::LossyLinkSettings;
using test::LossyRelay;
using test::StratifiedLoss;

// The positions dropped in each of `blocks` blocks.
std::vector<std::set<int>> drop_pattern(StratifiedLoss& loss, int blocks) {
  std::vector<std::set<int>> pattern(static_cast<std::size_t>(blocks));
  for (int i = 0; i < blocks * StratifiedLoss::BLOCK; ++i)
    if (loss.drop_next()) pattern[static_cast<std::size_t>(i / StratifiedLoss::BLOCK)].insert(i % StratifiedLoss::BLOCK);
  return pattern;
}

TEST(LossyRelay, DropsExactlyThePercentOfEveryHundredAtPositionsThatChange) {
  for (int percent : {0, 1, 5, 30}) {
    SCOPED_TRACE(percent);
    StratifiedLoss loss(percent, 10ms, 0ms, 7, 0), again(percent, 10ms, 0ms, 7, 0), other(percent, 10ms, 0ms, 7, 1);
    const auto pattern = drop_pattern(loss, 20);
    for (const auto& block : pattern) EXPECT_EQ(block.size(), static_cast<std::size_t>(percent));
    EXPECT_EQ(drop_pattern(again, 20), pattern);  // the seed decides
    if (percent == 0) continue;
    EXPECT_NE(drop_pattern(other, 20), pattern);  // each direction has its own
    EXPECT_NE(std::count(pattern.begin(), pattern.end(), pattern.front()), 20);  // not one block repeated
  }
}

TEST(LossyRelay, DelaysByTheFixedDelayOrWithinTheJitter) {
  StratifiedLoss fixed(1, 10ms, 0ms, 3, 0), jittered(1, 20ms, 4ms, 3, 0);
  std::set<std::int64_t> milliseconds;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(fixed.next_delay(), 10ms);
    const auto d = jittered.next_delay();
    EXPECT_GE(d, 16ms);
    EXPECT_LE(d, 24ms);
    milliseconds.insert(d.count() / 1000);
  }
  EXPECT_GE(milliseconds.size(), 8u);  // every millisecond from 16 to 23 (24 only at 24.000)
}

// A loopback UDP socket of the test's own.
class Endpoint {
 public:
  Endpoint() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local = to(0);
    socklen_t length = sizeof local;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      port_ = ntohs(local.sin_port);
  }
  ~Endpoint() { ::close(fd_); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  std::uint16_t port() const { return port_; }
  void send(std::uint32_t number, std::uint16_t port) const {
    const sockaddr_in address = to(port);
    ::sendto(fd_, &number, sizeof number, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // The numbers that came, in order, and who sent the last.
  std::vector<std::uint32_t> receive(std::uint16_t* from_port = nullptr) const {
    std::vector<std::uint32_t> got;
    std::uint32_t number = 0;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    while (::recvfrom(fd_, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&from), &length) == sizeof number) {
      got.push_back(number);
      if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    }
    return got;
  }

 private:
  static sockaddr_in to(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// `count` numbers from the viewer's side, each echoed by the host's side; what each side got.
// They go in small batches, each waited for: a burst released at once could overflow the
// receiving socket, which is loss the relay does not count.
struct Exchange {
  std::vector<std::uint32_t> at_host, at_viewer;
  std::uint16_t host_saw_port = 0, viewer_saw_port = 0;
};

Exchange exchange(LossyRelay& relay, Endpoint& viewer, Endpoint& host, std::uint32_t count) {
  constexpr std::uint32_t BATCH = 50;
  Exchange e;
  for (std::uint32_t sent = 0; sent < count;) {
    for (const std::uint32_t end = std::min(count, sent + BATCH); sent < end; ++sent) viewer.send(sent, relay.viewer_port());
    const bool through = test::comes_true([&] {
      for (std::uint32_t n : host.receive(&e.host_saw_port)) {
        e.at_host.push_back(n);
        host.send(n, e.host_saw_port);
      }
      for (std::uint32_t n : viewer.receive(&e.viewer_saw_port)) e.at_viewer.push_back(n);
      const auto there = relay.to_host(), back = relay.to_viewer();
      return there.forwarded + there.dropped == sent && e.at_host.size() == there.forwarded &&
             back.forwarded + back.dropped == e.at_host.size() && e.at_viewer.size() == back.forwarded;
    });
    EXPECT_TRUE(through) << relay.to_host().text() << "; back: " << relay.to_viewer().text();
    if (!through) break;
  }
  return e;
}

TEST(LossyRelay, PassesBothWaysCountingWhatItDrops) {
  Endpoint viewer, host;
  LossyRelay relay(host.port(), LossyLinkSettings{5, 10ms, 0ms, 9});
  ASSERT_EQ(relay.error(), "");
  const Exchange e = exchange(relay, viewer, host, 1000);
  EXPECT_EQ(relay.to_host().dropped, 50u);
  EXPECT_EQ(relay.to_host().forwarded, 950u);
  EXPECT_EQ(relay.to_host().send_failed, 0u);
  EXPECT_EQ(relay.to_host().overflowed, 0u);
  EXPECT_EQ(e.at_host.size(), 950u);
  EXPECT_EQ(e.host_saw_port, relay.host_side_port());
  EXPECT_EQ(e.viewer_saw_port, relay.viewer_port());
  // 950 echoes: nine whole blocks and half of one.
  EXPECT_GE(relay.to_viewer().dropped, 45u);
  EXPECT_LE(relay.to_viewer().dropped, 50u);
  EXPECT_TRUE(std::is_sorted(e.at_host.begin(), e.at_host.end()));  // a fixed delay keeps the order
}

TEST(LossyRelay, JitterLetsDatagramsPassEachOther) {
  Endpoint viewer, host;
  LossyRelay relay(host.port(), LossyLinkSettings{0, 20ms, 4ms, 9});
  ASSERT_EQ(relay.error(), "");
  const Exchange e = exchange(relay, viewer, host, 300);
  EXPECT_EQ(e.at_host.size(), 300u);
  EXPECT_EQ(e.at_viewer.size(), 300u);
  EXPECT_FALSE(std::is_sorted(e.at_host.begin(), e.at_host.end()));
}

}  // namespace
}  // namespace glw::relay_test
