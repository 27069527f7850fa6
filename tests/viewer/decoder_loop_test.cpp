/*
 * Tests DecoderLoop and run_decoder against a scripted FakeSession on a fake clock. A test pushes
 * a size marker and then FrameEntry values into the decode ring, steps the loop until it goes
 * Idle, and reads the outcome from three places: the frame numbers each FakeSlot recorded, the
 * StreamShared counters, and the buffers handed back on the return ring. FakeSession turns each
 * feed into a picture unless a scripted frame number makes it fail, count a failure, report too
 * large or return nothing. Each feed costs 3 ms of clock time, so latency can be measured. Harness
 * owns the rings, slots, session and log, and builds the loop from them.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/fake_clock.hpp"
#include "viewer/decoder_loop.hpp"

namespace glw {
namespace {

struct FakeSlot final : PlaneSlot {
  // Size reported to the loop; in these tests it equals the plane size, and pictures wider than it
  // end the loop.
  std::uint32_t w, h;
  std::vector<std::uint32_t> frames;  // what was copied in
  FakeSlot(std::uint32_t width, std::uint32_t height) : w(width), h(height) {}
  std::uint32_t width() const override { return w; }
  std::uint32_t height() const override { return h; }
};

// A decoder that turns every access unit into a picture at once (timestamp = frame), unless told
// otherwise; each feed takes 3 ms on the test's clock.
struct FakeSession final : DecoderSession {
  test::FakeClock* clock = nullptr;
  bool made = false;
  // Every size recreate was called with, in order; tests use it to check clamping and that no
  // entry was taken.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> recreated;
  std::vector<std::size_t> fed_sizes;
  std::vector<std::int64_t> fed_frames;
  // Each of these -1 defaults never equals a frame timestamp, because frame numbers are unsigned.
  std::int64_t fail_at = -1;          // a feed error at this frame
  std::int64_t corrupt_at = -1;       // the failure count grows at this frame
  std::int64_t too_large_at = -1;
  std::int64_t no_picture_at = -1;
  std::uint32_t picture_w = 1280, picture_h = 720;
  std::uint32_t failures = 0;
  bool large = false;
  std::vector<PlaneSlot*> attached;       // what the thread attached at its start
  std::optional<GpuError> attach_error;   // attaching fails with this
  int watch_ends = 0;

  // Reports a decoder limit of 4096 x 4096; a marker of 8000 x 1000 leads to recreate(4096, 1000).
  DecoderCaps caps() const override { return {true, 4096, 4096}; }
  std::expected<void, GpuError> recreate(std::uint32_t w, std::uint32_t h) override {
    recreated.push_back({w, h});
    made = true;
    // A fresh decoder starts with no failures and not too large, so trouble from the old one does
    // not carry over.
    failures = 0;
    large = false;
    return {};
  }
  bool has_decoder() const override { return made; }
  std::expected<std::optional<DecodedPicture>, GpuError> feed(std::span<const std::uint8_t> au, std::int64_t ts) override {
    // The clock moves before anything else, so even a failing feed costs 3 ms.
    clock->advance_us(3000);
    fed_sizes.push_back(au.size());
    fed_frames.push_back(ts);
    if (ts == fail_at) return std::unexpected(GpuError::text_only("bad access unit"));
    if (ts == corrupt_at) ++failures;
    if (ts == too_large_at) large = true;
    // Once too_large is set, every later feed returns no picture until recreate clears it.
    if (ts == no_picture_at || large) return std::optional<DecodedPicture>{};
    DecodedPicture p;
    p.timestamp = ts;
    p.width = picture_w;
    p.height = picture_h;
    return std::optional<DecodedPicture>{p};
  }
  std::uint32_t decode_failures() const override { return failures; }
  bool too_large() const override { return large; }
  std::expected<void, GpuError> copy_to_slot(const DecodedPicture& p, PlaneSlot& slot) override {
    // Records the picture's timestamp, which is the frame number, so tests can see which slot got
    // which frame.
    static_cast<FakeSlot&>(slot).frames.push_back(static_cast<std::uint32_t>(p.timestamp));
    return {};
  }
  std::expected<void, GpuError> attach_slots(std::span<PlaneSlot* const> slots) override {
    // Attaching after end_watch would be out of order; the test fails if that happens.
    EXPECT_EQ(watch_ends, 0);
    if (attach_error) return std::unexpected(*attach_error);
    attached.assign(slots.begin(), slots.end());
    return {};
  }
  void end_watch() override {
    ++watch_ends;
    // end_watch also drops the decoder, which is why has_decoder reads false after the thread
    // ends.
    made = false;
  }
};

struct Harness {
  // The clock starts at 50 s, well away from zero.
  test::FakeClock clock{50'000'000};
  FakeSession session;
  std::vector<std::unique_ptr<FakeSlot>> slots;
  std::shared_ptr<StreamShared> stream =
      new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> decode = ring_pair<FrameEntry>(DECODE_RING_SIZE);
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> returns = ring_pair<FrameEntry>(RETURN_RING_SIZE);
  std::vector<std::string> logs;
  std::unique_ptr<DecoderLoop> loop;

  // Defaults: three 1920 x 1080 slots, with limits of 4096 x 2160 on what the loop may ask the
  // decoder for.
  explicit Harness(std::size_t slot_count = 3, std::uint32_t plane_w = 1920, std::uint32_t plane_h = 1080) {
    session.clock = &clock;
    DecoderPorts ports;
    ports.session = &session;
    for (std::size_t i = 0; i < slot_count; ++i) {
      slots.push_back(std::make_unique<FakeSlot>(plane_w, plane_h));
      ports.slots.push_back(slots.back().get());
    }
    ports.plane_width = plane_w;
    ports.plane_height = plane_h;
    ports.limit_width = 4096;
    ports.limit_height = 2160;
    ports.stream = stream;
    ports.decode = &decode.second;
    ports.returns = &returns.first;
    ports.clock = &clock;
    ports.log = [this](LogLevel, const std::string& l) { logs.push_back(l); };
    loop = std::make_unique<DecoderLoop>(std::move(ports));
  }
  // Frames pushed before any marker are skipped, so tests push one first.
  void marker(std::uint32_t w = 1920, std::uint32_t h = 1080) { ASSERT_FALSE(decode.first.push(FrameEntry::size_marker(w, h, 1))); }
  void frame(std::uint32_t number, bool key, std::uint64_t length = 100, std::uint64_t capacity = 4096) {
    FrameEntry e;
    // length may exceed capacity, which is how a test builds an entry longer than its buffer.
    e.buffer = FrameBuffer(capacity);
    e.capacity = capacity;
    e.length = length;
    e.frame = number;
    // Flag bit 1 marks a keyframe; the loop uses keyframes to end a skip after trouble.
    e.flags = key ? 1 : 0;
    e.generation = 1;
    ASSERT_FALSE(decode.first.push(std::move(e)));
  }
  // Turns until the ring is empty; the first error, if any.
  std::optional<ViewerError> run() {
    for (;;) {
      auto turn = loop->step(clock.now_us());
      if (!turn) return turn.error();
      if (*turn == DecoderLoop::Turn::Idle) return std::nullopt;
    }
  }
  // Drains the return ring and counts the buffers the loop handed back.
  std::size_t returned() {
    std::size_t n = 0;
    while (returns.second.pop()) ++n;
    return n;
  }
};

TEST(DecoderLoop, ThreePicturesWithAnIdleRenderThreadGoToSlotsZeroOneZero) {
  Harness h;
  h.marker(8000, 1000);
  for (std::uint32_t f = 1; f <= 3; ++f) h.frame(f, f == 1);
  EXPECT_FALSE(h.run().has_value());
  // The marker's 8000 width is clamped to 4096, and the height of 1000 is kept.
  EXPECT_EQ(h.session.recreated, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4096, 1000}}));
  // Frame 1 goes to slot 0, frame 2 to slot 1 and frame 3 back to slot 0; slot 2 is never written.
  EXPECT_EQ(h.slots[0]->frames, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(h.slots[1]->frames, (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(h.slots[2]->frames.empty());
  EXPECT_EQ(h.stream->latest_slot.load(), 0 | LATEST_SLOT_FRESH);
  EXPECT_EQ(h.stream->slot_frames[0].load(), 3u);
  // Width and height packed as 16-bit halves: (1280 << 16) | 720.
  EXPECT_EQ(h.stream->slot_sizes[0].load(), (1280u << 16) | 720u);
  EXPECT_TRUE(h.stream->frame_ready.try_take());
  EXPECT_EQ(h.returned(), 3u);  // every frame's buffer goes back
}

TEST(DecoderLoop, FramesBeforeTheFirstMarkerAreSkipped) {
  Harness h;
  h.frame(1, true);
  h.run();
  EXPECT_TRUE(h.session.fed_frames.empty());
  EXPECT_EQ(h.returned(), 1u);
}

TEST(DecoderLoop, TroubleSkipsToTheNextKeyframe) {
  struct Case {
    const char* name;
    std::int64_t fail_at, corrupt_at;
    std::vector<std::int64_t> fed;
    std::uint32_t errors;
  };
  // In both cases frame 2 goes wrong, so frames 3 and 4 are skipped until keyframe 5, and one
  // decode error is counted.
  const Case cases[] = {
      {"a feed error", 2, -1, {1, 2, 5, 6}, 1},
      {"a failure inside the decoder", -1, 2, {1, 2, 5, 6}, 1},
  };
  for (const auto& c : cases) {
    Harness h;
    h.session.fail_at = c.fail_at;
    h.session.corrupt_at = c.corrupt_at;
    h.marker();
    h.frame(1, true);
    h.frame(2, false);
    h.frame(3, false);
    // The first run ends Idle after frames 1 to 3; the skip must last across runs until the
    // keyframe arrives.
    h.run();
    h.frame(4, false);
    h.frame(5, true);
    h.frame(6, false);
    h.run();
    EXPECT_EQ(h.session.fed_frames, c.fed) << c.name;
    EXPECT_EQ(h.stream->decode_errors.load(), c.errors) << c.name;
    EXPECT_FALSE(h.loop->resync()) << c.name;
  }
  Harness h;
  h.session.fail_at = 2;
  h.marker();
  h.frame(1, true);
  h.frame(2, false);
  h.run();
  // Feed errors are logged as "decoding frame N: " followed by the error text.
  EXPECT_EQ(h.logs, (std::vector<std::string>{"decoding frame 2: bad access unit"}));
}

TEST(DecoderLoop, AnEntryLongerThanItsBufferFeedsAnEmptyAccessUnit) {
  Harness h;
  h.marker();
  h.frame(1, true, 5000, 4096);
  h.frame(2, false, 4096, 4096);
  h.run();
  // Frame 1's length 5000 exceeds its 4096 buffer and is fed as 0 bytes; frame 2, exactly full, is
  // fed whole.
  EXPECT_EQ(h.session.fed_sizes, (std::vector<std::size_t>{0, 4096}));
}

TEST(DecoderLoop, AStreamTooLargeForTheDecoderIsReported) {
  Harness h;
  h.session.too_large_at = 1;
  h.marker();
  h.frame(1, true);
  h.run();
  // A decoder that reports too large bumps size_rejected, and nothing is copied to a slot.
  EXPECT_EQ(h.stream->size_rejected.load(), 1);
  EXPECT_TRUE(h.slots[0]->frames.empty());
}

TEST(DecoderLoop, EndsWhenThePictureOutgrowsThePlanesOrTheSlotsRunOut) {
  Harness big;
  // 2560 is wider than the 1920 planes, so the first picture ends the loop with PlanesOutgrown.
  big.session.picture_w = 2560;
  big.marker();
  big.frame(1, true);
  auto e = big.run();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(fmt_viewer_error(*e), "the picture outgrew the planes; joining again");
  // Even the frame that ended the loop returns its buffer.
  EXPECT_EQ(big.returned(), 1u);

  Harness two(2);
  two.marker();
  two.frame(1, true);
  EXPECT_FALSE(two.run().has_value());  // slot 0, next 1
  // Takes the published slot 0 while reporting slot 2 as held.
  ASSERT_EQ(take_plane_slot(*two.stream, 2), 0);
  two.frame(2, false);
  EXPECT_FALSE(two.run().has_value());  // slot 1, next 2: not registered
  two.frame(3, false);
  auto out = two.run();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(fmt_viewer_error(*out), "plane slot out of range");
}

TEST(DecoderLoop, ReportsItsOwnLatency) {
  Harness h;
  h.marker();
  for (std::uint32_t f = 1; f <= 4; ++f) h.frame(f, f == 1);
  h.run();
  // No latency is published until a second of clock time has passed.
  EXPECT_EQ(h.stream->decode_latency.load(), 0u);
  h.clock.advance_us(1'000'000);
  h.run();
  // Each feed took 3 ms of the clock.
  EXPECT_EQ(h.stream->decode_latency.load(), 3000u | (3000u << 16));
  h.clock.advance_us(1'000'000);
  h.run();
  // After a further second with no feeds, the published latency drops back to 0.
  EXPECT_EQ(h.stream->decode_latency.load(), 0u);
}

TEST(DecoderLoop, TheThreadParksWhenIdleAndEndsOnStop) {
  Harness h;
  struct StopParker final : DecoderParker {
    std::shared_ptr<StreamShared> stream;
    int parks = 0;
    void park(std::uint64_t timeout) override {
      // An idle thread parks for 50 ms at a time; the third park raises the stop, and run_decoder
      // returns success.
      EXPECT_EQ(timeout, 50'000u);
      if (++parks == 3) stream->raise_stop();
    }
    void unpark() override {}
  } parker;
  parker.stream = h.stream;
  DecoderPorts ports;
  ports.session = &h.session;
  ports.stream = h.stream;
  ports.decode = &h.decode.second;
  ports.returns = &h.returns.first;
  ports.log = [](LogLevel, const std::string&) {};
  EXPECT_TRUE(run_decoder(std::move(ports), h.clock, parker).has_value());
  EXPECT_EQ(parker.parks, 3);
}

// The thread ties the watch's slots to the session before anything else and unties them, with
// the decoder, when it ends: on a stop, after a picture outgrew the planes, and when attaching
// itself failed (that error ends the thread before any frame is taken).
TEST(DecoderLoop, TheThreadAttachesTheSlotsFirstAndEndsTheWatchHoweverItEnds) {
  enum class Ending { Stop, Outgrown, AttachFails };
  for (const Ending ending : {Ending::Stop, Ending::Outgrown, Ending::AttachFails}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Harness h(3, 1280, 720);
    // Attaching fails, so the thread must end before taking the queued marker and frame.
    if (ending == Ending::AttachFails) h.session.attach_error = GpuError::text_only("cannot register");
    // A 1920-wide picture outgrows the 1280 planes on the first frame.
    if (ending == Ending::Outgrown) h.session.picture_w = 1920;
    h.marker(1280, 720);
    h.frame(1, true);
    struct StopParker final : DecoderParker {
      std::shared_ptr<StreamShared> stream;
      void park(std::uint64_t) override { stream->raise_stop(); }
      void unpark() override {}
    } parker;
    parker.stream = h.stream;
    DecoderPorts ports;
    ports.session = &h.session;
    for (auto& slot : h.slots) ports.slots.push_back(slot.get());
    ports.plane_width = 1280;
    ports.plane_height = 720;
    ports.limit_width = 4096;
    ports.limit_height = 2160;
    ports.stream = h.stream;
    ports.decode = &h.decode.second;
    ports.returns = &h.returns.first;
    ports.log = [](LogLevel, const std::string&) {};
    const ViewerResult result = run_decoder(std::move(ports), h.clock, parker);

    EXPECT_EQ(h.session.watch_ends, 1);
    EXPECT_FALSE(h.session.has_decoder());
    if (ending == Ending::AttachFails) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(fmt_viewer_error(result.error()), "cannot register");
      // recreate was never called, so the marker was never taken.
      EXPECT_TRUE(h.session.recreated.empty());  // no entry was taken
      continue;
    }
    EXPECT_EQ(h.session.attached, (std::vector<PlaneSlot*>{h.slots[0].get(), h.slots[1].get(), h.slots[2].get()}));
    EXPECT_EQ(h.session.recreated.size(), 1u);
    if (ending == Ending::Stop) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(h.slots[0]->frames, (std::vector<std::uint32_t>{1}));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ViewerError::Kind::PlanesOutgrown);
    }
  }
}

}  // namespace
}  // namespace glw
