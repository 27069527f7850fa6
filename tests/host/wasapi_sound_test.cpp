// Sound through WASAPI under Wine with a private PulseAudio server behind Wine's driver: the
// render stream opens on the default output and takes a tone; where the system can record that
// output (Windows), the loopback capture hears the tone; Wine's driver refuses loopback on a
// render endpoint with AUDCLNT_E_WRONG_ENDPOINT_TYPE. Without such a server
// (GLW_PULSE_NULL_SINK unset) there is no endpoint at all.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio_capture.hpp"
#include "platform/audio_output.hpp"
#include "platform/win/wasapi_devices.hpp"
#include "tone.hpp"

namespace glw {
namespace {

constexpr std::int32_t WRONG_ENDPOINT_TYPE = static_cast<std::int32_t>(0x88890003);  // AUDCLNT_E_WRONG_ENDPOINT_TYPE

// Wine's ntdll exports wine_get_version and Windows' does not, so finding it tells the two apart.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Keeps the left channel of each captured frame as a double, for power_at to search.
class Collect final : public CaptureSink {
 public:
  // Bytes are 4-byte stereo frames of little-endian 16-bit samples, left first; the right half and
  // any trailing partial frame are skipped. Bytes 0x40, 0x1F give 8000. A buffer flagged silent
  // adds zeros for each frame.
  void captured(std::span<const std::uint8_t> bytes, std::uint64_t, bool silent) override {
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
      left.push_back(silent ? 0.0 : static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8));
  }
  std::vector<double> left;
};

TEST(WasapiSound, TheRenderStreamTakesAToneThatLoopbackHearsWhereTheSystemAllows) {
  if (std::getenv("GLW_PULSE_NULL_SINK") == nullptr) GTEST_SKIP() << "no private sound server for this run";
  auto platform = system_audio_capture();
  ASSERT_TRUE(platform->init_com());
  {
    {
      // The render stream and the watch close at the end of this inner scope, before
      // open_audio_output opens its own stream.
      auto render = win::open_render_stream();
      ASSERT_TRUE(render) << render.error().text();
      EXPECT_NE(render->event(), nullptr);
      EXPECT_GT(render->buffer_frames(), 0u);
      auto watch = platform->watch_default_device();
      ASSERT_TRUE(watch) << watch.error().text();
      // Nothing changed the default device, so the fresh watch has no change to report.
      EXPECT_FALSE((*watch)->take_changed());
    }
    auto output = open_audio_output();
    ASSERT_TRUE(output) << output.error().text;
    auto capture = platform->open_capture_stream(CaptureMode::default_output());
    if (!capture) {
      std::cout << "loopback here: " << capture.error().text() << "\n";
      if (under_wine()) {
        EXPECT_EQ(capture.error().code, WRONG_ENDPOINT_TYPE) << capture.error().text();
      } else {
        ADD_FAILURE() << capture.error().text();
      }
    }
    if (capture) {
      ASSERT_TRUE((*capture)->start());
    }
    // 24000 frames at 48 kHz is 0.5 s of a 1 kHz sine at amplitude 8000, interleaved with left
    // equal to right.
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < 24000; ++i) {  // 0.5 s
      const auto v = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
      samples.push_back(v);
      samples.push_back(v);
    }
    Collect heard;
    std::size_t frame = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until the whole tone is written and, with a capture, at least 12000 left samples (0.25
    // s) are heard, or 20 s pass.
    while (std::chrono::steady_clock::now() < until && (frame < samples.size() / 2 || heard.left.size() < 12000)) {
      if (frame < samples.size() / 2) {
        (*output)->wait(20);
        const auto writable = (*output)->writable_frames();
        ASSERT_TRUE(writable) << writable.error().text;
        // Writes no more than the output can take now and what is left of the tone; the sample
        // offset is frame * 2 because samples are interleaved.
        const std::size_t take = std::min<std::size_t>(*writable, samples.size() / 2 - frame);
        if (take != 0) {
          ASSERT_TRUE((*output)->write(std::span(samples).subspan(frame * 2, take * 2)));
        }
        frame += take;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!capture) {
        // Without a capture, the loop ends as soon as the last frame is written.
        if (frame == samples.size() / 2) break;  // played; nothing can be heard here
        continue;
      }
      auto drained = (*capture)->drain(heard);
      ASSERT_TRUE(drained) << drained.error().text();
    }
    ASSERT_EQ(frame, samples.size() / 2) << "the output took the whole tone";
    if (capture) {
      EXPECT_GE(heard.left.size(), 12000u);
      const double tone = test::power_at(heard.left, 1000);
      // At 1 kHz the power must be over 100 times that at each nearby frequency.
      for (double other : {500.0, 800.0, 1200.0, 2000.0}) EXPECT_GT(tone, 100 * test::power_at(heard.left, other)) << other;
      (*capture)->stop();
    }
  }
  platform->leave_thread();
}

}  // namespace
}  // namespace glw
