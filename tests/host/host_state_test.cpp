// The share's state for the user interface, and the packed words the host threads share.
#include <gtest/gtest.h>

#include "host/host_shared.hpp"
#include "host/host_state.hpp"

namespace glw {
namespace {

// A text that does not parse makes value() fail the test.
SocketAddr addr(const char* text) { return parse_socket_addr(text).value(); }

// Samples carry send rates 1 to 61; keeping 60 drops the first, so the front reads 2 and the back
// reads 61.
TEST(HostState, KeepsTheNewestSixtySamplesInTimeOrder) {
  HostState state;
  for (std::uint32_t i = 1; i <= 61; ++i) state.push_stats_sample(StatsSample{std::nullopt, std::nullopt, 1, i});
  const auto history = state.copy_stats_history();
  ASSERT_EQ(history.size(), 60u);
  EXPECT_EQ(history.front().send_rate_kbps, 2u);
  EXPECT_EQ(history.back().send_rate_kbps, 61u);
}

// b replaces a because they share the IPv4 address, although their ports differ. The IPv4-mapped
// IPv6 address counts as a different IP, so two links remain.
TEST(HostState, ADirectLinkReplacesTheOneOfTheSameIpOnly) {
  HostState state;
  ShareToken a, b;
  a.bytes[0] = 1;
  b.bytes[0] = 2;
  state.record_direct_link(Invite::direct_to(addr("100.64.1.2:47777"), a));
  state.record_direct_link(Invite::direct_to(addr("100.64.1.2:50000"), b));
  state.record_direct_link(Invite::direct_to(addr("[::ffff:100.64.1.2]:47777"), a));  // IPv6: its own entry
  const auto links = state.copy_direct_links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], Invite::direct_to(addr("100.64.1.2:50000"), b));
  EXPECT_TRUE(links[1].direct->is_v6());
}

// After reset, the audio status returns to AudioOff rather than to empty.
TEST(HostState, ResetEmptiesEveryGroupAndRowsSurviveUntilThen) {
  HostState state;
  state.set_viewer_rows({ViewerRow{"a", addr("1.2.3.4:5"), 0, 0, 0, true, false, false}});
  state.set_audio_status(AudioAllExcept{"game.exe"});
  state.push_stats_sample({});
  state.set_current_invite(Invite::room(ShareToken{}));
  state.record_direct_link(Invite::direct_to(addr("100.64.1.2:1"), ShareToken{}));
  EXPECT_EQ(state.copy_viewer_rows().size(), 1u);
  EXPECT_EQ(state.copy_audio_status(), AudioStatus(AudioAllExcept{"game.exe"}));
  state.reset();
  EXPECT_TRUE(state.copy_viewer_rows().empty());
  EXPECT_TRUE(state.copy_direct_links().empty());
  EXPECT_TRUE(state.copy_stats_history().empty());
  EXPECT_EQ(state.copy_audio_status(), AudioStatus(AudioOff{}));
  EXPECT_FALSE(state.copy_current_invite());
}

// An IPv4-mapped address is shown as plain IPv4, a scope id such as %3 is dropped, and a plain
// IPv4 address is unchanged.
TEST(ViewerRow, AddressesAreShownPlain) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[::ffff:192.0.2.7]:4000", "192.0.2.7:4000"},
      {"[fe80::1%3]:4000", "[fe80::1]:4000"},
      {"192.0.2.7:4000", "192.0.2.7:4000"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_row_address(addr(c.in)), addr(c.out)) << c.in;
}

// Results are lost*1000/total rounded half up: 1/2000 is 0.5, which gives 1; 1/2001 gives 0; 2/3
// is 666.7, which gives 667. A total of 0 gives 0 whatever is lost. The UINT64_MAX case still
// gives 1000, although lost*1000 would not fit in 64 bits.
TEST(ViewerRow, LossPerMilleRoundsHalfUpAndIsZeroWithoutDatagrams) {
  struct Case {
    std::uint64_t lost, total;
    std::uint32_t per_mille;
  } cases[] = {
      {0, 0, 0}, {5, 0, 0}, {1, 2000, 1}, {1, 2001, 0}, {1, 3, 333}, {2, 3, 667}, {10, 10, 1000},
      {UINT64_MAX, UINT64_MAX, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(loss_per_mille(c.lost, c.total), c.per_mille) << c.lost << "/" << c.total;
}

// A zero word unpacks to nothing, because the top bit marks a value as present.
TEST(HostWords, PackAndUnpack) {
  EXPECT_FALSE(unpack_last_idr(0));
  EXPECT_FALSE(unpack_first_frame(0));
  // Milliseconds keep 31 bits; the frame keeps all 32.
  const std::uint64_t idr = pack_last_idr(0xFFFF'FFFFu, (std::uint64_t{1} << 31) * 1000 + 5'123);
  EXPECT_EQ(idr >> 63, 1u);
  EXPECT_EQ(unpack_last_idr(idr), (LastIdr{0xFFFF'FFFFu, 5}));
  EXPECT_EQ(pack_last_idr(3, 7'000), (std::uint64_t{1} << 63) | (std::uint64_t{3} << 31) | 7);
  // The flag is in bit 63, 0x81 starts at bit 32, and 0xDEADBEEF fills the low 32 bits.
  EXPECT_EQ(pack_first_frame(0x81, 0xDEADBEEF), 0x8000'0081'DEAD'BEEFull);
  EXPECT_EQ(unpack_first_frame(0x8000'0081'DEAD'BEEFull), (FirstFrame{0x81, 0xDEADBEEF}));
}

TEST(HostShared, CaptureInfoIsPublishedWholeAndTheIdrRequestIsTakenOnce) {
  std::atomic<std::uint8_t> stop{0};
  // The share is built with 80, yet fec_percent reads 50.
  HostShared shared(stop, std::make_shared<HostState>(), 80);
  EXPECT_EQ(shared.fec_percent, 50);
  EXPECT_EQ(shared.capture_info().present, 0u);
  shared.publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1920, 1080, 1920, 1080, 0});
  EXPECT_EQ(shared.capture_info().present, 1u);
  shared.idr_request.store(true);
  // Taking the request clears it, so a second take returns false.
  EXPECT_TRUE(shared.take_idr_request());
  EXPECT_FALSE(shared.take_idr_request());
}

}  // namespace
}  // namespace glw
