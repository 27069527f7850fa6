// Batched sends reach the receiver whole and in order, whatever the mix of lengths (runs of
// equal datagrams, a shorter one closing a run, single ones between).
#include <gtest/gtest.h>

#include <vector>

#include "platform/udp.hpp"
#include "platform/udp_batch.hpp"

namespace glw {
namespace {

// Lengths mix 60 equal datagrams, a shorter 500 closing that run, three more 1228s, a single 7,
// one 1228 and 130 of 1000: 196 datagrams, about 209 KB. Datagram i is filled with the byte i*7+1;
// since 7 and 256 share no factor, all 196 fill bytes differ, so any reordering fails the content
// check.
TEST(UdpBatch, EveryDatagramArrivesWholeAndInOrder) {
  auto receiver = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, 4 << 20, 4 << 20);
  // The 4 << 20 arguments give both sockets 4 MiB buffers, so the whole batch can wait unread.
  auto sender = bind_dual_stack_udp(0, 4 << 20, 4 << 20);  // an IPv6 socket sends to IPv4 as mapped
  ASSERT_TRUE(receiver && sender);
  std::vector<std::size_t> lengths;
  for (int i = 0; i < 60; ++i) lengths.push_back(1228);
  lengths.push_back(500);
  for (int i = 0; i < 3; ++i) lengths.push_back(1228);
  lengths.push_back(7);
  lengths.push_back(1228);
  for (int i = 0; i < 130; ++i) lengths.push_back(1000);
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::size_t i = 0; i < lengths.size(); ++i)
    datagrams.emplace_back(lengths[i], static_cast<std::uint8_t>(i * 7 + 1));
  std::vector<std::span<const std::uint8_t>> views(datagrams.begin(), datagrams.end());
  ASSERT_TRUE(send_batch_to(*sender, views, receiver->local_addr().value()).has_value());
  // 2048 bytes is more than the longest datagram (1228), so each read fits whole.
  std::vector<std::uint8_t> buffer(2048);
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    auto got = receiver->recv_from(buffer, std::chrono::seconds(5));
    ASSERT_TRUE(got.has_value()) << "datagram " << i;
    ASSERT_EQ(got->size, datagrams[i].size()) << "datagram " << i;
    EXPECT_TRUE(std::equal(datagrams[i].begin(), datagrams[i].end(), buffer.begin())) << "datagram " << i;
  }
  // A zero timeout after all 196 reads: no extra or repeated datagram is queued.
  EXPECT_FALSE(receiver->recv_from(buffer, std::chrono::milliseconds(0)).has_value());
}

TEST(UdpBatch, AnEmptyBatchSendsNothing) {
  auto receiver = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, 65536, 65536);
  auto sender = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, 65536, 65536);
  ASSERT_TRUE(receiver && sender);
  // An empty span list still succeeds.
  EXPECT_TRUE(send_batch_to(*sender, {}, receiver->local_addr().value()).has_value());
  std::vector<std::uint8_t> buffer(2048);
  EXPECT_FALSE(receiver->recv_from(buffer, std::chrono::milliseconds(0)).has_value());
}

}  // namespace
}  // namespace glw
