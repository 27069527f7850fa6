// The tray's share thread: a share on SHARE_STOP that ends by the tray's stop, by its own
// failure, or before it starts, and each time tells the tray window once, after the run let go.
#include <gtest/gtest.h>

#include <future>

#include "host/share_thread.hpp"
#include "running_share.hpp"
#include "scripted_source.hpp"
#include "support/fake_clock.hpp"
#include "udp_peer.hpp"

namespace glw {
namespace {

using test::FakeClock;
using test::ScriptedSource;
using test::UdpPeer;

// What the tray window heard, and what the share still held when it heard it.
struct TrayWindow {
  std::atomic<int> posts{0};
  std::atomic<long> state_holders_at_post{0};
  std::atomic<std::uint8_t> stop_at_post{0};
};

// One share on the share thread, with the scripted picture, a fake clock and no side threads.
class ShareThread {
 public:
  explicit ShareThread(HostOptions options, bool with_poster = true,
                       const std::function<void(ScriptedSource&)>& prepare = {}) {
    if (prepare) prepare(source);  // before the capture thread can look at it
    SHARE_STOP.store(0);  // what "Start sharing" does first
    HostSeams seams = default_host_seams();
    seams.audio_capture = {};
    seams.http = {};
    seams.signal = {};
    seams.clock = &clock;
    seams.invite_ipv4 = [] { return std::optional<IpAddr>(); };
    seams.console = [](std::string_view) {};
    seams.capture_encode = [this](CaptureEncodeIo io) { return source.run(std::move(io)); };
    ShareEndedPoster poster;
    if (with_poster)
      poster = [this] {
        window.state_holders_at_post = state.use_count();
        window.stop_at_post = SHARE_STOP.load();
        ++window.posts;
      };
    ended = std::async(std::launch::async, [this, options, poster, seams] {
      return share_thread_entry(options, state, poster, seams);
    });
  }
  ~ShareThread() {
    SHARE_STOP.store(1);  // the tray's Quit
    if (ended.valid()) ended.wait();
  }

  // The tray joins the thread; a share that does not end within a minute counts as hung, and
  // is then stopped so the test can report it.
  HostResult join() {
    if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the share did not end by itself";
      SHARE_STOP.store(1);
    }
    return ended.get();
  }

  FakeClock clock;
  ScriptedSource source;
  TrayWindow window;
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::future<HostResult> ended;
};

Invite running_invite(HostState& state) {
  for (int i = 0; i < 4000; ++i) {
    if (auto invite = state.copy_current_invite()) return *invite;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no invite";
  return {};
}

TEST(ShareThread, TheTraysStopEndsTheShareAndTheWindowHearsOnceAfterTheRunLetGo) {
  ShareThread share(test::loopback_share_options());
  const Invite invite = running_invite(*share.state);
  ASSERT_TRUE(invite.direct);
  UdpPeer viewer(invite.token, 1, *invite.direct);
  std::optional<Config> config;
  for (int attempt = 0; attempt < 80 && !config; ++attempt) {
    viewer.send(test::good_hello(invite.token, 7));
    config = viewer.wait_sealed<Config>(0, std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(config) << "the share answers a viewer on SHARE_STOP's watch";
  EXPECT_EQ(share.window.posts.load(), 0) << "nothing is posted while the share runs";
  const std::size_t mark = viewer.count();

  SHARE_STOP.store(1);  // "Stop sharing"
  const HostResult result = share.join();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(share.window.posts.load(), 1);
  EXPECT_EQ(share.window.state_holders_at_post.load(), 2) << "only the tray and the thread itself still hold the state";
  EXPECT_EQ(share.state.use_count(), 1) << "the thread let go of the state before it ended";
  // The goodbyes' pause ran on this share's clock and touched nothing beside it.
  EXPECT_EQ(share.clock.slept_us(), BYE_REPEAT_US);
  EXPECT_EQ(share.source.emitted_count(), 0u);
  EXPECT_TRUE(viewer.wait_for([&](const auto& all) { return UdpPeer::sealed_messages<Bye>(all, mark).size() >= 2; }));
  EXPECT_TRUE(share.state->copy_current_invite()) << "the ended share stays readable until the next one";
}

// A capture that fails ends the share by itself: nobody raises SHARE_STOP, the run raises it,
// and the tray still hears of the end and gets the capture's error when it joins.
TEST(ShareThread, AFailingCaptureEndsTheShareWithoutTheTraysStop) {
  for (const std::size_t after_frames : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(after_frames);
    ShareThread share(test::loopback_share_options(), true,
                      [&](ScriptedSource& source) { source.fail_with(HostError::message("capture broke"), after_frames); });
    for (std::size_t i = 0; i < after_frames; ++i) EXPECT_EQ(share.source.emit(4000).number, i + 1);
    const HostResult result = share.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_host_error(result.error()), "capture broke");
    EXPECT_EQ(share.window.posts.load(), 1);
    EXPECT_EQ(share.window.stop_at_post.load(), 1) << "the failing main thread raised the flag";
    EXPECT_EQ(share.state.use_count(), 1);
  }
}

// A share that cannot even bind its socket (its --bind port is taken, so no other is tried)
// starts no thread, yet the tray window hears of its end; without a window to tell, the thread
// ends just the same.
TEST(ShareThread, AShareThatCannotStartStillEndsItsThreadAndTellsTheWindow) {
  auto taken = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, 65536, 65536);
  ASSERT_TRUE(taken.has_value());
  for (const bool with_poster : {true, false}) {
    SCOPED_TRACE(with_poster);
    HostOptions options = test::loopback_share_options();
    options.port = taken->local_addr().value().port;
    ShareThread share(options, with_poster);
    const HostResult result = share.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(fmt_host_error(result.error()).starts_with("binding the UDP socket: ")) << fmt_host_error(result.error());
    EXPECT_EQ(share.window.posts.load(), with_poster ? 1 : 0);
    EXPECT_EQ(share.source.emitted_count(), 0u);
    EXPECT_EQ(share.state.use_count(), 1);
  }
}

}  // namespace
}  // namespace glw
