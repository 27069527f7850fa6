// A whole share with its sound: run_host with the real sound thread recording a private
// PulseAudio daemon's default sink (the fixture starts it; PULSE_SERVER names it), a tone played
// into that sink with paplay, and a viewer that asked for sound and speaks only the wire format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "host/run_host.hpp"
#include "scripted_source.hpp"
#include "support/child_process.hpp"
#include "support/fake_clock.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "tone.hpp"
#include "running_share.hpp"
#include "udp_peer.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

struct ReceivedAudio {
  AudioHeader header;
  std::size_t plain_size = 0;
  Bytes samples;
};

std::vector<ReceivedAudio> audio_of(const std::vector<test::Arrival>& all) {
  std::vector<ReceivedAudio> out;
  for (const auto& a : all) {
    if (!a.opened || !a.opened->audio) continue;
    auto audio = read_audio(a.opened->inner);
    if (!audio) continue;
    out.push_back({audio->header, a.opened->inner.size(), Bytes(audio->samples.begin(), audio->samples.end())});
  }
  return out;
}

// The frequency with the most power, in steps of 10 Hz between 100 Hz and 4 kHz.
double strongest_frequency(const std::vector<double>& samples) {
  double best = 0, best_power = -1;
  for (double hz = 100; hz <= 4000; hz += 10) {
    const double power = test::power_at(samples, hz);
    if (power > best_power) {
      best_power = power;
      best = hz;
    }
  }
  return best;
}

TEST(SoundShare, AToneInTheDefaultSinkReachesAViewerInSealedAudioDatagrams) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no private PulseAudio daemon (PULSE_SERVER unset)";
  test::LogCapture log;
  test::TempDir dir;
  const auto tone = dir / "tone.wav";
  test::write_tone(tone, 1000, 0.5, 8000);

  test::FakeClock clock;
  test::ScriptedSource source;
  HostSeams seams = default_host_seams();  // the real sound thread
  seams.http = {};
  seams.signal = {};
  seams.clock = &clock;
  seams.invite_ipv4 = [] { return std::optional<IpAddr>(); };
  seams.capture_encode = [&source](CaptureEncodeIo io) { return source.run(std::move(io)); };
  seams.console = [](std::string_view) {};
  HostOptions options;
  options.bind = IpAddr::v4_loopback();
  options.port = 0;
  options.audio = true;
  test::RunningShare share(options, seams);
  const std::optional<Invite> invite = share.wait_invite();
  ASSERT_TRUE(invite && invite->direct);
  for (int i = 0; i < 2000 && log.count(LogLevel::Info, "audio: capturing the default output's loopback") == 0; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(log.count(LogLevel::Info, "audio: capturing the default output's loopback"), 1u);
  EXPECT_EQ(log.count(LogLevel::Info, "audio: off"), 0u);

  // A viewer that wants parity and sound joins: Hello until a Config, then Ping and Pong.
  test::UdpPeer viewer(invite->token, 1, *invite->direct);
  std::optional<Config> config;
  for (int attempt = 0; attempt < 80 && !config; ++attempt) {
    const std::size_t from = viewer.count();
    viewer.send(test::good_hello(invite->token, 7, HELLO_WANTS_PARITY | HELLO_WANTS_SOUND));
    config = viewer.wait_sealed<Config>(from, 250ms);
  }
  ASSERT_TRUE(config) << "no Config";
  Ping ping;
  ping.epoch = config->epoch;
  const std::size_t before_pong = viewer.count();
  viewer.send(ping);
  ASSERT_TRUE(viewer.wait_sealed<Pong>(before_pong)) << "no Pong";

  // Nothing plays: the sink's monitor gives silence, and silence is never sent.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(audio_of(viewer.arrivals()).empty()) << "Audio datagrams while nothing played";

  const auto played = test::run_child("paplay", {tone.string()});
  ASSERT_EQ(played.exit_code, 0) << played.err;
  // The tone's tail: wait until no new Audio datagram came for 300 ms.
  std::size_t seen = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(300ms);
    const std::size_t now = audio_of(viewer.arrivals()).size();
    if (now == seen && now != 0) break;
    seen = now;
  }
  const auto audio = audio_of(viewer.arrivals());
  ASSERT_GE(audio.size(), 90u);  // 0.5 s is 100 packets; the edges may share a packet with silence
  ASSERT_LE(audio.size(), 102u);

  std::vector<double> left, right;
  std::size_t back_to_back = 0;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const AudioHeader& h = audio[i].header;
    EXPECT_EQ(h.sequence, i) << "consecutive from the share's first packet";
    EXPECT_EQ(h.frame_count, 240u);
    EXPECT_EQ(h.format, 1u);
    EXPECT_EQ(audio[i].plain_size, 976u);
    ASSERT_EQ(audio[i].samples.size(), AUDIO_PCM_BYTES);
    if (i > 0) {
      // Whole microseconds: a buffer's start and the offset into it are each rounded down. A
      // longer gap is silence the player left on a busy machine (silent packets are not sent);
      // packets never overlap.
      const std::uint32_t gap = h.timestamp - audio[i - 1].header.timestamp;
      EXPECT_GE(gap, 4999u) << i;
      if (gap <= 5001) ++back_to_back;
    }
    const Bytes& pcm = audio[i].samples;
    for (std::size_t at = 0; at < pcm.size(); at += 4) {
      left.push_back(static_cast<std::int16_t>(pcm[at] | pcm[at + 1] << 8));
      right.push_back(static_cast<std::int16_t>(pcm[at + 2] | pcm[at + 3] << 8));
    }
  }
  EXPECT_GE(back_to_back, (audio.size() - 1) * 9 / 10) << "most packets follow each other 5000 us apart";
  EXPECT_EQ(strongest_frequency(left), 1000.0);
  EXPECT_EQ(strongest_frequency(right), 1000.0);
  const double at_tone = test::power_at(left, 1000);
  for (double other : {500.0, 800.0, 1200.0, 2000.0}) EXPECT_GT(at_tone, 1000 * test::power_at(left, other)) << other;

  // Silence again after the tone: no more Audio datagrams.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(audio_of(viewer.arrivals()).size(), audio.size()) << "Audio datagrams after the tone ended";

  EXPECT_TRUE(share.end());
  EXPECT_FALSE(log.any_contains("audio_capture stopped"));
}

}  // namespace
}  // namespace glw
