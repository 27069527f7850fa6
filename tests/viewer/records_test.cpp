/*
 * Tests the records that viewer threads share. For the plane slots, the decoder publishes a
 * written slot and the render thread swaps its shown slot for the freshest one. The ViewerShared
 * tests cover the command queue with its stop and leave flags, status changes that raise an event,
 * and plane requests answered through a promise. run_viewer is driven through injected select,
 * session and render entries, whose outcomes decide the run's result. The worker-thread tests
 * cover a thread that cannot start and a thread that ends in error.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/end_request.hpp"
#include "platform/detail/thread_start_refusal.hpp"
#include "viewer/records.hpp"
#include "viewer/viewer_run.hpp"

namespace glw {
namespace {

// A fresh stream record for each test, so slot state never carries over between tests.
std::shared_ptr<StreamShared> stream() {
  return new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
}

TEST(PlaneSlots, StartWithNothingFresh) {
  auto s = stream();
  // A new record's latest slot is 1 without the fresh bit, so a take finds nothing new.
  EXPECT_EQ(s->latest_slot.load(), 1);
  EXPECT_FALSE(take_plane_slot(*s, 2).has_value());
}

// Each publish stores the written slot in latest_slot with the fresh bit and returns the slot that
// was there. Starting from latest 1: writing 0 returns 1, writing 1 returns 0, and writing 0
// returns 1. With the render thread holding slot 2 the whole time, this gives 0, 1, 0.
TEST(PlaneSlots, ThreePicturesWithAnIdleRenderThreadUseSlotsZeroOneZero) {
  auto s = stream();
  std::uint8_t next = 0;
  std::vector<std::uint8_t> written;
  for (std::uint32_t frame = 10; frame < 13; ++frame) {
    written.push_back(next);
    next = publish_plane_slot(*s, next, frame, 1280, 720);
    // Every publish sets frame_ready once, so each take here succeeds.
    EXPECT_TRUE(s->frame_ready.try_take());
  }
  EXPECT_EQ(written, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(s->latest_slot.load(), 0 | LATEST_SLOT_FRESH);
  // The render thread shows the newest (frame 12 in slot 0) and gives back slot 2.
  auto shown = take_plane_slot(*s, 2);
  // The take swaps the given slot (2) into latest_slot without the fresh bit and returns the
  // freshest slot, 0.
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, 0);
  EXPECT_EQ(s->slot_frames[0].load(), 12u);
  // The size packs the width into the high 16 bits and the height into the low 16: (1280 << 16) |
  // 720.
  EXPECT_EQ(s->slot_sizes[0].load(), (1280u << 16) | 720u);
  EXPECT_EQ(s->latest_slot.load(), 2);
  EXPECT_FALSE(take_plane_slot(*s, 0).has_value());
  // No slot is ever written while shown: the decoder's next slot is the one not shown.
  EXPECT_EQ(next, 1);
}

// The decoder publishes 20000 pictures while this thread keeps taking slots. Frame numbers seen
// must never go backwards, and a shown slot's frame number must not change during 50 reads.
TEST(PlaneSlots, ConcurrentHandOverNeverWritesTheShownSlot) {
  auto s = stream();
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    std::uint8_t next = 0;
    for (std::uint32_t f = 1; f <= 20000; ++f) next = publish_plane_slot(*s, next, f, 16, 16);
    done = true;
  });
  std::uint8_t shown = 2;
  std::uint32_t last = 0;
  std::uint32_t changed_while_shown = 0;
  while (!done.load()) {
    if (auto slot = take_plane_slot(*s, shown)) {
      shown = *slot;
      const auto f = s->slot_frames[shown].load();
      EXPECT_GE(f, last);
      last = f;
      for (int spin = 0; spin < 50; ++spin) {
        if (s->slot_frames[shown].load() != f) ++changed_while_shown;
      }
    }
  }
  decoder.join();
  EXPECT_EQ(changed_while_shown, 0u);
}

// Counts calls to the end-request listener. The test installs the listener, then resets the count
// to zero.
std::atomic<int> END_ASKS{0};

// A Leave ends the viewer, so it asks for the process's end (the last resort's bound starts);
// a Cancel only stops the watch.
TEST(ViewerShared, CancelRaisesStopBeforeTheCommandIsQueuedLeaveAsksForTheEnd) {
  listen_for_end_requests([] { END_ASKS.fetch_add(1); });
  END_ASKS.store(0);
  auto shared = new_viewer_shared(false, 100, nullptr, StatusConnectForm{});
  bool stop_seen_at_set = false;
  // The wake hook runs when the command event is set, so it records whether stop was already
  // raised at that moment.
  shared->command_event.set_wake_hook([&] { stop_seen_at_set = shared->stop.load() != 0; });
  push_command(*shared, CommandCancel{});
  EXPECT_TRUE(stop_seen_at_set);
  EXPECT_EQ(shared->leave.load(), 0);
  EXPECT_EQ(END_ASKS.load(), 0);
  push_command(*shared, CommandLeave{});
  EXPECT_EQ(shared->leave.load(), 1);
  EXPECT_EQ(END_ASKS.load(), 1);
  // Removing the listener means later pushes no longer reach END_ASKS.
  listen_for_end_requests(nullptr);
  // Both commands come back in push order, and taking them empties the queue.
  auto taken = take_commands(*shared);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CommandCancel>(taken[0]));
  EXPECT_TRUE(std::holds_alternative<CommandLeave>(taken[1]));
  EXPECT_TRUE(take_commands(*shared).empty());
}

// The stored status holds one reference to the stream (count 2), and read_status returns a copy
// holding another (3). Replacing the status releases the stored one (back to 2).
TEST(ViewerShared, StatusChangesSetTheEventAndWatchingHoldsAReference) {
  auto shared = new_viewer_shared(false, 100, nullptr, StatusConnectForm{});
  auto s = stream();
  set_status(*shared, StatusWatching{s});
  EXPECT_TRUE(shared->status_event.try_take());
  EXPECT_EQ(s.use_count(), 2);
  auto copy = read_status(*shared);
  EXPECT_EQ(s.use_count(), 3);
  FailurePage page;
  page.text = "boom";
  set_status(*shared, StatusFailed{page});
  EXPECT_EQ(s.use_count(), 2);
  EXPECT_EQ(std::get<StatusFailed>(read_status(*shared)).page.text, "boom");
}

// The request carries the promise behind the returned future; setting an error there makes the
// future ready with no value.
TEST(ViewerShared, PlaneRequestReplies) {
  auto shared = new_viewer_shared(false, 100, nullptr, StatusConnectForm{});
  auto reply = post_plane_request(*shared, 1920, 1080);
  EXPECT_TRUE(shared->status_event.try_take());
  auto req = take_plane_request(*shared);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->width, 1920u);
  req->reply->set_value(std::unexpected(ViewerError::message(MSG_NO_PLANE_TEXTURES)));
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(reply.get().has_value());
}

// The session's first status is StatusFinding only when a target is given. The render entry polls
// status_event every 50 ms until session_ended is set, and its error becomes the run's error.
TEST(RunViewer, FirstStatusFollowsTheTargetAndTheRenderResultIsTheRunsResult) {
  struct Case {
    std::optional<Invite> target;
    bool finding;
  };
  const Case cases[] = {{std::nullopt, false}, {Invite::room(ShareToken{}), true}};
  for (const auto& c : cases) {
    ViewerOptions options;
    options.target = c.target;
    std::atomic<std::uint8_t> process_stop{0};
    bool first_was_finding = false;
    bool render_saw_end = false;
    ViewerEntries entries;
    entries.select = [](std::optional<std::size_t>) -> std::expected<OutputInfo, DeviceError> {
      OutputInfo o;
      o.index = 0;
      return o;
    };
    entries.session = [&](const std::shared_ptr<ViewerShared>& shared, const OutputInfo&, const ViewerOptions&) {
      first_was_finding = std::holds_alternative<StatusFinding>(read_status(*shared));
    };
    entries.render = [&](const std::shared_ptr<ViewerShared>& shared, std::size_t, bool) -> ViewerResult {
      while (shared->session_ended.load() == 0) shared->status_event.wait_for(std::chrono::milliseconds(50));
      // Checks that stop had already been raised by the time the session was marked ended.
      render_saw_end = shared->stop.load() != 0;
      return std::unexpected(ViewerError::message(MSG_NO_PLANE_TEXTURES));
    };
    auto result = run_viewer(options, &process_stop, entries);
    EXPECT_EQ(first_was_finding, c.finding);
    EXPECT_TRUE(render_saw_end);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(fmt_viewer_error(result.error()), MSG_NO_PLANE_TEXTURES);
  }
}

// A select failure ends the run as a Device error before any session starts.
TEST(RunViewer, AMonitorErrorIsTheRunsError) {
  ViewerEntries entries;
  entries.select = [](std::optional<std::size_t>) -> std::expected<OutputInfo, DeviceError> {
    return std::unexpected(DeviceError::no_such_monitor(4, 1));
  };
  entries.session = [](auto&, auto&, auto&) { FAIL(); };
  entries.render = [](auto&, std::size_t, bool) -> ViewerResult { return {}; };
  auto result = run_viewer(ViewerOptions{}, nullptr, entries);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ViewerError::Kind::Device);
}

// Whatever keeps a thread from starting (here: no memory for it), the spawn is an error value
// that says what was being started, and the render thread's is the run's error.
TEST(WorkerThreads, AThreadThatCannotStartIsAnErrorThatSaysWhich) {
  // While refusal is alive, thread starts in this test fail with out of memory, as the expected
  // texts below show.
  const ThreadStartRefusal refusal(IoError::out_of_memory());
  auto t = spawn_viewer_thread("receiver", []() -> ViewerResult { return {}; });
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(fmt_viewer_error(t.error()), "spawning a viewer thread: out of memory");
  ViewerEntries entries;
  entries.select = [](std::optional<std::size_t>) -> std::expected<OutputInfo, DeviceError> { return OutputInfo{}; };
  // When the render thread cannot start, the session must not run at all.
  entries.session = [](auto&, auto&, auto&) { FAIL() << "the session ran without its render thread"; };
  entries.render = [](auto&, std::size_t, bool) -> ViewerResult { return {}; };
  auto result = run_viewer(ViewerOptions{}, nullptr, entries);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(fmt_viewer_error(result.error()), "spawning the render thread: out of memory");
}

TEST(WorkerThreads, RaiseTheStopFlagAndLogTheError) {
  auto s = stream();
  std::vector<std::string> lines;
  LogHook hook = [&](LogLevel, const std::string& l) { lines.push_back(l); };
  auto t = spawn_viewer_thread("receiver", [&]() -> ViewerResult {
    // worker_thread_entry raises the stream's stop flag and logs the formatted error; the thread's
    // join yields that same error.
    return worker_thread_entry([] { return ViewerResult(std::unexpected(ViewerError::host_silent())); }, *s, hook);
  });
  ASSERT_TRUE(t.has_value());
  auto r = t->join();
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(s->stopped());
  EXPECT_EQ(lines, (std::vector<std::string>{"the host went silent for 15 s"}));
  lines.clear();
  // This entry logs with its name as a prefix, in the form "<name> stopped: <text>".
  auto ok = audio_render_thread_entry([] { return ViewerResult(std::unexpected(ViewerError::message("x"))); },
                                      "audio_render", hook);
  EXPECT_EQ(lines, (std::vector<std::string>{"audio_render stopped: x"}));
}

}  // namespace
}  // namespace glw
