// Sealing and opening allocate nothing once a thread's cipher handle exists.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/envelope_seal.hpp"
#include "crypto/seal.hpp"
#include "support/allocation_counter.hpp"

namespace glw {
namespace {

TEST(NoAllocation, SealingAndOpening) {
  const RoomKeys keys = derive_room_keys(ShareToken{{4, 5, 6}});
  ViewerKey viewer = derive_viewer_key_for(keys.token, 3);
  HostSealer sender(HOST_SELECTOR_SENDER);
  std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM);
  CandidateList list;
  insert_candidate(list, {SocketAddr{IpAddr::v4(10, 0, 0, 1), 5, 0}, CandidateKind::Local});
  const auto envelope = seal_envelope(keys.signal_key, EnvelopeRole::HostOffer, AppVersion{0, 1, 0}, list).value();
  // The first use on this thread opens the cipher handle.
  ASSERT_TRUE(sender.seal(keys.host_key, 100, buf).has_value());

  // The counter sees a plain allocation.
  ASSERT_EQ(test::count_allocations([] {
              int* volatile probe = new int(1);
              delete probe;
            }),
            1);

  bool ok = true;
  const long allocations = test::count_allocations([&] {
    for (int i = 0; i < 20; ++i) {
      auto len = sender.seal(keys.host_key, 1200, buf);
      auto header = read_sealed_header(128, std::span(buf).first(len.value_or(0)));
      ok = ok && len && header && open_datagram(keys.host_key, *header, std::span(buf).first(*len));
      len = seal_viewer_datagram(viewer, 1200, buf);
      header = read_sealed_header(129, std::span(buf).first(len.value_or(0)));
      ok = ok && len && header && open_datagram(viewer.key(), *header, std::span(buf).first(*len));
      // A failed open and an envelope's opening too.
      buf[20] ^= 1;
      ok = ok && !open_datagram(viewer.key(), *header, std::span(buf).first(*len));
      ok = ok && open_envelope(keys.signal_key, envelope).has_value();
    }
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace glw
