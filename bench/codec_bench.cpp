// The video stand-ins on a moving synthetic desktop, one picture at a time as a share runs
// them: encode (libx265 behind the encoder seam), feed the access unit to the decoder session
// (libavcodec), copy the picture into a plane slot. Per size it reports, side by side:
//   enc_ms, dec_ms      the encoder's and the decoder's call per picture, ours included
//   enc_delay, dec_delay pictures that did not come back from their own call (must be 0)
//   ours_enc_pct        our NV12 -> three-plane split as a share of x265's own time
//   ours_dec_pct        the padded packet copy and the NV12 copy into the slot, as a share
//                       of libavcodec's own time
//   ours_pct            both together against both codecs' time
// Our own steps are timed on their own beside the calls (same data, same sizes) and taken
// out of the call times to give the codecs' own time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/plane_slot.hpp"
#include "platform/video_decoder.hpp"
#include "platform/video_encoder.hpp"
#include "support/video_pictures.hpp"

namespace {

using namespace glw;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The host's automatic bitrate at 60 fps, the figure a share of that size would use.
std::uint32_t share_kbps(std::uint32_t w, std::uint32_t h) {
  const double px = double(w) * h;
  const double kbps = px <= 2'073'600 ? px * 15000 / 2'073'600 : 15000 + (px - 2'073'600) * 10000 / 1'612'800;
  return static_cast<std::uint32_t>(std::max(kbps, 2000.0));
}

void BM_CodecRoundTrip(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  auto encoder = open_video_encoder({.width = w, .height = h, .max_width = w, .max_height = h, .fps = 60,
                                     .kbps = share_kbps(w, h)},
                                    3);
  auto decoder = open_decoder_session(OutputInfo{});
  if (!encoder || !decoder || !(*decoder)->recreate(w, h)) {
    state.SkipWithError("cannot open the codecs");
    return;
  }
  CpuPlaneSlot slot = *CpuPlaneSlot::allocate(w, h);
  Nv12Picture scratch = *Nv12Picture::allocate(w, h);
  std::vector<std::uint8_t> u(std::size_t{scratch.chroma_width()} * scratch.chroma_height()), v(u.size());
  std::vector<std::uint8_t> packet(8 << 20);

  double enc = 0, dec = 0, split = 0, pad = 0, copy = 0, bytes = 0;
  std::int64_t frames = 0, enc_delay = 0, dec_delay = 0;
  int frame = 0;
  double round_trip_s = 0;
  auto one_picture = [&](bool measured) {
    const std::uint32_t input = static_cast<std::uint32_t>(frame) % (*encoder)->input_count();
    test::draw_desktop(*(*encoder)->cpu_input(input), frame);

    auto start = Clock::now();
    auto picture = (*encoder)->encode(input, false, 1000);
    const double enc_ms = ms_since(start);
    if (!picture) return false;
    if (picture->frame_index != static_cast<std::uint64_t>(frame)) ++enc_delay;
    // The bytes leave the encoder's output as the host copies them into its send buffer.
    std::vector<std::uint8_t> au(picture->bytes.begin(), picture->bytes.end());
    picture->release();

    start = Clock::now();
    auto decoded = (*decoder)->feed(au, frame);
    const double dec_ms = ms_since(start);
    if (!decoded) return false;
    if (!decoded->has_value() || (*decoded)->timestamp != frame) {
      // No picture, or an older one: the decoder held this one back.
      ++dec_delay;
    } else {
      start = Clock::now();
      if (!(*decoder)->copy_to_slot(**decoded, slot)) return false;
      const double copy_ms = ms_since(start);
      if (measured) copy += copy_ms;
    }

    // Our steps inside the two calls, on the same data.
    const Nv12Picture& in = *(*encoder)->cpu_input(input);
    start = Clock::now();
    split_chroma(in.chroma.data(), in.chroma_stride(), {u.data(), std::ptrdiff_t(in.chroma_width())},
                 {v.data(), std::ptrdiff_t(in.chroma_width())}, in.chroma_width(), in.chroma_height());
    benchmark::DoNotOptimize(u.data());
    const double split_ms = ms_since(start);
    start = Clock::now();
    std::memcpy(packet.data(), au.data(), std::min(au.size(), packet.size()));
    benchmark::DoNotOptimize(packet.data());
    const double pad_ms = ms_since(start);

    if (measured) {
      round_trip_s = (enc_ms + dec_ms) / 1000.0;
      enc += enc_ms;
      dec += dec_ms;
      split += split_ms;
      pad += pad_ms;
      bytes += static_cast<double>(au.size());
      ++frames;
    }
    ++frame;
    return true;
  };

  // The first pictures (the IDR, the rate control settling) are not measured.
  for (int i = 0; i < 10; ++i) {
    if (!one_picture(false)) {
      state.SkipWithError("codec call failed");
      return;
    }
  }
  for (auto _ : state) {
    if (!one_picture(true)) {
      state.SkipWithError("codec call failed");
      return;
    }
    // Drawing the desktop is not part of the figure: only the two codec calls are.
    state.SetIterationTime(round_trip_s);
  }
  const double n = static_cast<double>(std::max<std::int64_t>(frames, 1));
  const double x265_own = enc - split, avcodec_own = dec - pad;
  state.counters["enc_ms"] = enc / n;
  state.counters["dec_ms"] = dec / n;
  state.counters["copy_ms"] = copy / n;
  state.counters["enc_delay"] = static_cast<double>(enc_delay);
  state.counters["dec_delay"] = static_cast<double>(dec_delay);
  state.counters["ours_enc_pct"] = 100.0 * split / x265_own;
  state.counters["ours_dec_pct"] = 100.0 * (pad + copy) / avcodec_own;
  state.counters["ours_pct"] = 100.0 * (split + pad + copy) / (x265_own + avcodec_own);
  state.counters["kB_frame"] = bytes / n / 1000.0;
}

// What a bitrate change costs here: x265 3.5 ignores a reconfigured rate, so the encoder is
// opened again at the new rate and its next picture is an IDR. Reported: the change itself
// (reopen_ms) and the IDR picture after it (idr_ms, idr_kB) beside a forced IDR of an encoder
// that has been running (warm_idr_ms) and an ordinary picture (enc_ms, enc_kB).
void BM_BitrateChange(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const std::uint32_t base = share_kbps(w, h);
  auto encoder = open_video_encoder({.width = w, .height = h, .max_width = w, .max_height = h, .fps = 60, .kbps = base}, 1);
  if (!encoder) {
    state.SkipWithError("cannot open the encoder");
    return;
  }
  int frame = 0;
  auto encode_one = [&](double& ms, double& bytes, bool force_idr = false) {
    test::draw_desktop(*(*encoder)->cpu_input(0), frame++);
    const auto start = Clock::now();
    auto picture = (*encoder)->encode(0, force_idr, 1000);
    ms += ms_since(start);
    if (!picture) return false;
    bytes += static_cast<double>(picture->bytes.size());
    return true;
  };
  double reopen = 0, idr = 0, idr_bytes = 0, plain = 0, plain_bytes = 0, warm_idr = 0, warm_idr_bytes = 0;
  for (int i = 0; i < 5; ++i) encode_one(plain, plain_bytes);
  plain = plain_bytes = 0;
  std::int64_t changes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool changed = (*encoder)->set_bitrate(changes % 2 == 0 ? base / 2 : base).has_value();
    const double change_ms = ms_since(start);
    reopen += change_ms;
    if (!changed || !encode_one(idr, idr_bytes) || !encode_one(plain, plain_bytes) ||
        !encode_one(plain, plain_bytes) || !encode_one(warm_idr, warm_idr_bytes, true)) {
      state.SkipWithError("codec call failed");
      return;
    }
    state.SetIterationTime(change_ms / 1000.0);
    ++changes;
  }
  const double n = static_cast<double>(std::max<std::int64_t>(changes, 1));
  state.counters["reopen_ms"] = reopen / n;
  state.counters["idr_ms"] = idr / n;
  state.counters["idr_kB"] = idr_bytes / n / 1000.0;
  state.counters["warm_idr_ms"] = warm_idr / n;
  state.counters["enc_ms"] = plain / n / 2;
  state.counters["enc_kB"] = plain_bytes / n / 2000.0;
}

BENCHMARK(BM_CodecRoundTrip)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->ArgNames({"w", "h"})
    ->Iterations(180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BitrateChange)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->ArgNames({"w", "h"})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
