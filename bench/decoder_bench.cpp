// The decoder thread's own latency beyond the codec: from the push of a frame onto the decode
// ring to a waiter seeing the frame-ready event, minus the time spent inside the codec's feed
// and copy, at 720p and 1080p (libavcodec on this machine), p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/video_encoder.hpp"
#include "viewer/decoder_loop.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Passes everything to the real session and adds up the time spent in it.
struct TimedSession final : glw::DecoderSession {
  // Not owned; it must be set before the decoder thread runs, since every override forwards
  // through it.
  glw::DecoderSession* inner = nullptr;
  // Atomic because the decoder thread adds to it while the benchmark thread reads it.
  std::atomic<std::int64_t> codec_ns{0};

  glw::DecoderCaps caps() const override { return inner->caps(); }
  std::expected<void, glw::GpuError> recreate(std::uint32_t w, std::uint32_t h) override { return inner->recreate(w, h); }
  bool has_decoder() const override { return inner->has_decoder(); }
  std::expected<std::optional<glw::DecodedPicture>, glw::GpuError> feed(std::span<const std::uint8_t> au,
                                                                        std::int64_t ts) override {
    const auto t = Clock::now();
    auto r = inner->feed(au, ts);
    // The elapsed time is added whether or not the feed succeeded.
    codec_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
    return r;
  }
  std::uint32_t decode_failures() const override { return inner->decode_failures(); }
  bool too_large() const override { return inner->too_large(); }
  std::expected<void, glw::GpuError> attach_slots(std::span<glw::PlaneSlot* const> slots) override {
    return inner->attach_slots(slots);
  }
  void end_watch() override { inner->end_watch(); }
  std::expected<void, glw::GpuError> copy_to_slot(const glw::DecodedPicture& p, glw::PlaneSlot& slot) override {
    const auto t = Clock::now();
    auto r = inner->copy_to_slot(p, slot);
    // Copy time counts as codec time too, so the figure left over is only the decoder loop's own
    // work.
    codec_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
    return r;
  }
};

void BM_DecoderBeyondCodec(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  // All FRAMES access units are encoded up front, so the encoder's time stays out of the latency
  // samples.
  constexpr int FRAMES = 120;

  glw::EncoderParams params;
  params.width = params.max_width = w;
  params.height = params.max_height = h;
  params.fps = 60;
  params.kbps = 8000;
  auto encoder = glw::open_video_encoder(params, 1);
  if (!encoder) {
    state.SkipWithError("no encoder");
    return;
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (int f = 0; f < FRAMES; ++f) {
    auto* in = (*encoder)->cpu_input(0);
    // Each frame is a flat grey (luma 40 + f % 100, chroma 128) crossed by a dotted bright line on
    // row f * 3 % h, one dot every 7 pixels, so consecutive frames differ. For example, frame 2
    // has luma 42 and its dots on row 6.
    in->fill(static_cast<std::uint8_t>(40 + f % 100), 128, 128);
    for (std::uint32_t x = 0; x < w; x += 7) in->luma[(static_cast<std::uint32_t>(f) * 3 % h) * w + x] = 235;
    // Only the first frame is forced to be an IDR; the decoder needs one before it can start
    // decoding.
    auto p = (*encoder)->encode(0, f == 0, 5000);
    if (!p) {
      state.SkipWithError("encode failed");
      return;
    }
    units.emplace_back(p->bytes.begin(), p->bytes.end());
  }

  std::vector<double> beyond_us;
  for (auto _ : state) {
    // Each iteration gets a fresh real session, stream, rings and slots, so no state carries over
    // between the two iterations.
    auto real = glw::open_decoder_session(glw::OutputInfo{});
    if (!real) {
      state.SkipWithError("no decoder");
      return;
    }
    TimedSession session;
    session.inner = real->get();
    auto stream = glw::new_stream_shared(std::make_shared<std::atomic<bool>>(false),
                                         std::make_shared<std::atomic<std::uint8_t>>(100));
    auto decode = glw::ring_pair<glw::FrameEntry>(glw::DECODE_RING_SIZE);
    auto returns = glw::ring_pair<glw::FrameEntry>(glw::RETURN_RING_SIZE);
    std::vector<std::unique_ptr<glw::CpuPlaneSlot>> slots;
    glw::DecoderPorts ports;
    ports.session = &session;
    for (int i = 0; i < 3; ++i) {
      slots.push_back(std::make_unique<glw::CpuPlaneSlot>(*glw::CpuPlaneSlot::allocate(w, h)));
      ports.slots.push_back(slots.back().get());
    }
    ports.plane_width = w;
    ports.plane_height = h;
    ports.limit_width = 8192;
    ports.limit_height = 8192;
    ports.stream = stream;
    ports.decode = &decode.second;
    ports.returns = &returns.first;
    ports.log = [](glw::LogLevel, const std::string&) {};
    glw::DecoderEventParker parker;
    // The thread captures parker and the rest by reference, so they must outlive the join below.
    std::thread decoder([&] { (void)glw::run_decoder(std::move(ports), glw::system_clock(), parker); });

    (void)decode.first.push(glw::FrameEntry::size_marker(w, h, 1));
    parker.unpark();
    // Starts at 2 and is replaced by each slot index that take_plane_slot returns.
    std::uint8_t shown = 2;
    for (int f = 0; f < FRAMES; ++f) {
      glw::FrameEntry e;
      e.buffer = glw::FrameBuffer(units[static_cast<std::size_t>(f)].size());
      std::copy(units[static_cast<std::size_t>(f)].begin(), units[static_cast<std::size_t>(f)].end(), e.buffer.data());
      e.capacity = e.buffer.capacity();
      e.length = e.capacity;
      e.frame = static_cast<std::uint32_t>(f + 1);
      // flags is 1 only on frame 0, the forced IDR.
      e.flags = f == 0 ? 1 : 0;
      e.generation = 1;
      // Taken before the push, so the difference after the wait is the codec time spent on this
      // frame.
      const std::int64_t codec_before = session.codec_ns.load();
      const auto pushed = Clock::now();
      (void)decode.first.push(std::move(e));
      parker.unpark();
      // The render thread's side: wait for the frame-ready event, take the slot.
      bool ready = false;
      // Waits at most 50 × 200 ms, that is 10 s, for the event.
      for (int tries = 0; tries < 50 && !ready; ++tries) ready = stream->frame_ready.wait_for(std::chrono::milliseconds(200));
      const auto seen = Clock::now();
      // A frame whose event never came adds no sample.
      if (!ready) continue;  // the codec kept this one back
      (void)glw::take_plane_slot(*stream, shown).transform([&](std::uint8_t s) { return shown = s; });
      // Entries the decoder hands back are drained so the return ring does not fill.
      while (returns.second.pop()) {
      }
      const double total_us = std::chrono::duration<double, std::micro>(seen - pushed).count();
      const double codec_us = static_cast<double>(session.codec_ns.load() - codec_before) / 1000.0;
      // The first five frames are warm-up and are left out. The result is clamped at zero because
      // codec time, measured on the other thread, can exceed the measured span.
      if (f >= 5) beyond_us.push_back(std::max(0.0, total_us - codec_us));
    }
    // Stop is raised, then the parked decoder is woken so it sees the stop, then joined.
    stream->raise_stop();
    parker.unpark();
    decoder.join();
  }
  std::sort(beyond_us.begin(), beyond_us.end());
  if (!beyond_us.empty()) {
    // Samples from both iterations are pooled. With 230 samples, p50 is index 115 and p99 is index
    // 227 (230 × 99 / 100, rounded down).
    state.counters["p50_us"] = beyond_us[beyond_us.size() / 2];
    state.counters["p99_us"] = beyond_us[(beyond_us.size() * 99) / 100];
  }
}
BENCHMARK(BM_DecoderBeyondCodec)->Args({1280, 720})->Args({1920, 1080})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
