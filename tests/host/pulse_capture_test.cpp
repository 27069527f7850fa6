// Sound capture against a private PulseAudio daemon with null sinks (started by the test
// fixture; PULSE_SERVER names it): a tone played with paplay comes out as packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include "host/audio_capture.hpp"
#include "platform/audio_output.hpp"
#include "support/child_process.hpp"
#include "tone.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "platform/system.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

using test::power_at;
using test::write_tone;

// Fixture that runs run_audio_capture on a thread of its own against the PulseAudio server named
// by PULSE_SERVER. The capture fills a 4096-slot ring that the test drains into packets_. Statuses
// are appended under mutex_ because the capture thread adds them while the test reads them.
class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the test is skipped, TearDown still runs; stop_capture then only raises the flag, since
    // no thread was started.
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no private PulseAudio daemon (PULSE_SERVER unset)";
    tone_ = dir_ / "tone.wav";
    // A 1000 Hz tone of 0.5 s at amplitude 8000, the same tone the output test builds by hand
    // below.
    write_tone(tone_, 1000, 0.5, 8000);
  }
  void TearDown() override { stop_capture(); }

  void start_capture(std::optional<std::string> exclude = std::nullopt) {
    platform_ = system_audio_capture();
    // exclude is captured by value, so the thread keeps its own copy after start_capture returns.
    thread_ = std::thread([this, exclude] {
      AudioCaptureContext io;
      io.stop = &stop_;
      io.ring = &producer_;
      io.set_status = [this](const AudioCaptureStatus& s) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(s);
      };
      // result_ is written on the capture thread and read only after stop_capture's join, which
      // orders the two accesses.
      result_ = run_audio_capture(exclude, *platform_, io);
    });
    // This waits for the first status so that last_status has something to return;
    // statuses_.back() on an empty vector is undefined.
    ASSERT_TRUE(wait_until([this] {
      std::lock_guard lock(mutex_);
      return !statuses_.empty();
    }));
  }
  void stop_capture() {
    // stop_ is never lowered, so a fixture captures once. Calling this from both the test and
    // TearDown is harmless: the second call skips the join because the thread is no longer
    // joinable.
    stop_ = 1;
    if (thread_.joinable()) thread_.join();
  }

  // Polls up to 1000 times 10 ms apart, about 10 s, then checks once more so a condition met
  // during the last sleep still counts.
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // Collects packets for `how_long` of real time (sound arrives at its own pace).
  void collect(std::chrono::milliseconds how_long) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      while (auto p = consumer_.pop()) packets_.push_back(*p);
      std::this_thread::sleep_for(5ms);
    }
    while (auto p = consumer_.pop()) packets_.push_back(*p);
  }
  void play(const std::string& sink) {
    // The callback drains the ring each time run_child calls it, so packets are kept while paplay
    // plays; its argument is ignored.
    const auto played = test::run_child("paplay", {"--device=" + sink, tone_.string()}, [this](long) {
      while (auto p = consumer_.pop()) packets_.push_back(*p);
    });
    ASSERT_EQ(played.exit_code, 0) << played.err;
  }
  // Precondition: statuses_ is not empty, which start_capture's wait ensures.
  AudioCaptureStatus last_status() {
    std::lock_guard lock(mutex_);
    return statuses_.back();
  }

  test::LogCapture log_;
  test::TempDir dir_;
  std::filesystem::path tone_;
  std::unique_ptr<AudioCapturePlatform> platform_;
  std::atomic<std::uint8_t> stop_{0};
  // ring_ is declared before the two references into it, and members are initialised in
  // declaration order, so the pair exists before producer_ and consumer_ bind to it.
  std::pair<RingProducer<AudioPacket>, RingConsumer<AudioPacket>> ring_ = ring_pair<AudioPacket>(4096);
  RingProducer<AudioPacket>& producer_ = ring_.first;
  RingConsumer<AudioPacket>& consumer_ = ring_.second;
  std::thread thread_;
  std::expected<void, AudioCaptureError> result_;
  std::mutex mutex_;
  std::vector<AudioCaptureStatus> statuses_;
  std::vector<AudioPacket> packets_;
};

TEST_F(PulseCapture, ToneArrivesAsConsecutivePacketsAndSilenceAsNothing) {
  start_capture();
  EXPECT_EQ(last_status().kind, AudioCaptureStatus::Kind::All);
  EXPECT_EQ(log_.count(LogLevel::Info, "audio: capturing the default output's loopback"), 1u);

  collect(300ms);
  EXPECT_TRUE(packets_.empty()) << packets_.size() << " packets while nothing played";

  play("glw_null");
  collect(300ms);  // the tone's tail
  const std::size_t tone_packets = packets_.size();
  // 100 packets in 0.5 s makes 5 ms per packet, which is the 5000 us gap checked below.
  ASSERT_GE(tone_packets, 90u);   // 0.5 s is 100 packets; the edges may share a packet with silence
  ASSERT_LE(tone_packets, 102u);
  std::vector<double> left;
  std::size_t back_to_back = 0;
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    // Sequence numbers start at 0 and rise by one per packet with no holes, even where silence was
    // skipped.
    EXPECT_EQ(packets_[i].sequence, i);
    if (i > 0) {
      // Whole microseconds: a buffer's start and the offset into it are each rounded down. A
      // longer gap is silence the player left when the machine was busy (all-zero packets are
      // not sent); packets never overlap.
      const std::uint32_t gap = packets_[i].timestamp - packets_[i - 1].timestamp;
      // 4999 allows the two round-downs to take 1 us off a 5000 us step.
      EXPECT_GE(gap, 4999u) << i;
      if (gap <= 5001) ++back_to_back;
    }
    // The PCM is read as interleaved 16-bit little-endian stereo: 4 bytes per frame, and the low
    // and high bytes of the first two make the left sample.
    for (std::size_t at = 0; at < AUDIO_PCM_BYTES; at += 4)
      left.push_back(static_cast<std::int16_t>(packets_[i].pcm[at] | packets_[i].pcm[at + 1] << 8));
  }
  // For example, 100 packets give 99 gaps, and at least 99 * 9 / 10 = 89 of them must be back to
  // back.
  EXPECT_GE(back_to_back, (packets_.size() - 1) * 9 / 10) << "most packets follow each other 5000 us apart";
  const double tone = power_at(left, 1000);
  // The 1000 Hz power must exceed 1000 times the power at each nearby frequency.
  for (double other : {500.0, 800.0, 1200.0, 2000.0}) EXPECT_GT(tone, 1000 * power_at(left, other)) << other;

  collect(300ms);
  EXPECT_EQ(packets_.size(), tone_packets) << "packets after the tone ended";

  stop_capture();
  ASSERT_TRUE(result_);
}

TEST_F(PulseCapture, FollowsANewDefaultOutput) {
  start_capture();
  // Switching the default to the second null sink should make the capture reopen on it.
  const auto switched = test::run_child("pactl", {"set-default-sink", "glw_null_second"});
  ASSERT_EQ(switched.exit_code, 0) << switched.err;
  ASSERT_TRUE(wait_until([this] { return log_.any_contains("audio: the default output changed; capturing again"); }));
  // A second "capturing" line means the capture has reopened, so the tone played next reaches the
  // new loopback.
  ASSERT_TRUE(wait_until([this] { return log_.count(LogLevel::Info, "audio: capturing the default output's loopback") == 2; }));
  play("glw_null_second");
  collect(300ms);
  EXPECT_GE(packets_.size(), 90u);
  // This puts the default sink back for later tests that play into glw_null.
  const auto back = test::run_child("pactl", {"set-default-sink", "glw_null"});
  EXPECT_EQ(back.exit_code, 0);
}

TEST_F(PulseCapture, LeavingOutAProgramFallsBackToEverything) {
  // This test program is running, so it is found; PulseAudio cannot leave it out.
  const auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  const std::string name = exe->filename().string();
  // The test program itself is named, so it is found running and the PulseAudio limit is what
  // applies.
  start_capture(name);
  EXPECT_EQ(last_status().kind, AudioCaptureStatus::Kind::All);
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio: cannot leave out " + name +
                                           ": PulseAudio cannot record everything but one program (0x80004001)"),
            1u);
  play("glw_null");
  collect(200ms);
  EXPECT_GE(packets_.size(), 90u);
}

TEST_F(PulseCapture, AProgramThatIsNotRunningIsNamed) {
  start_capture("no-such-program.exe");
  // A NotRunning status carries the name that was not found.
  EXPECT_EQ(last_status(), (AudioCaptureStatus{AudioCaptureStatus::Kind::NotRunning, "no-such-program.exe"}));
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio: no-such-program.exe is not running; capturing everything"), 1u);
}

// The viewer's side of the seam: our own output stream plays a tone into the default sink and
// the capture finds it there.
TEST_F(PulseCapture, OurOwnOutputPlaysIntoTheSinkThatIsCaptured) {
  start_capture();
  auto output = open_audio_output();
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_GT((*output)->buffer_frames(), 0u);
  std::vector<std::int16_t> samples;
  // 24000 frames at 48000 Hz make 0.5 s; each value is pushed twice, for the left and right
  // channels.
  for (std::uint32_t i = 0; i < 24000; ++i) {  // 0.5 s
    const auto v = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
    samples.push_back(v);
    samples.push_back(v);
  }
  std::size_t frame = 0;
  // Each turn waits up to 100, writes as many frames as fit, and drains the capture ring so it
  // does not fill. A turn with no room writes nothing and loops again.
  while (frame < samples.size() / 2) {
    (*output)->wait(100);
    const auto writable = (*output)->writable_frames();
    ASSERT_TRUE(writable) << writable.error().text;
    const std::size_t take = std::min<std::size_t>(*writable, samples.size() / 2 - frame);
    if (take != 0) {
      ASSERT_TRUE((*output)->write(std::span(samples).subspan(frame * 2, take * 2)));
    }
    frame += take;
    while (auto p = consumer_.pop()) packets_.push_back(*p);
  }
  // 400 ms lets the buffered tail play out and be captured.
  collect(400ms);
  // The output stream is closed before the checks.
  output->reset();
  ASSERT_GE(packets_.size(), 80u);
  std::vector<double> left;
  for (const auto& packet : packets_)
    for (std::size_t at = 0; at < AUDIO_PCM_BYTES; at += 4)
      left.push_back(static_cast<std::int16_t>(packet.pcm[at] | packet.pcm[at + 1] << 8));
  const double tone = power_at(left, 1000);
  for (double other : {500.0, 800.0, 1200.0, 2000.0}) EXPECT_GT(tone, 1000 * power_at(left, other)) << other;
}

// One watcher of the default sink serves both sides: the viewer's output sees the same change.
TEST_F(PulseCapture, TheOutputsWatcherSeesANewDefaultSink) {
  auto watcher = watch_default_output();
  ASSERT_TRUE(watcher) << watcher.error().text;
  // A freshly made watcher reports no change until the default sink moves.
  EXPECT_FALSE((*watcher)->take_changed());
  for (const char* sink : {"glw_null_second", "glw_null"}) {
    const auto switched = test::run_child("pactl", {"set-default-sink", sink});
    ASSERT_EQ(switched.exit_code, 0) << switched.err;
    EXPECT_TRUE(wait_until([&] { return (*watcher)->take_changed(); })) << sink;
    EXPECT_FALSE((*watcher)->take_changed()) << "read and cleared in one step";
  }
}

// Without a sound server: no device, one warning, a retry every second until the stop flag.
TEST(PulseCaptureWithoutServer, ReportsNoDeviceAndRetriesQuietly) {
  test::LogCapture log;
  test::TempDir dir;
  const char* before = std::getenv("PULSE_SERVER");
  const std::string saved = before != nullptr ? before : "";
  // A socket path in an empty temporary directory, so every connection attempt fails.
  test::set_env("PULSE_SERVER", "unix:" + (dir / "nothing-here").string());
  std::atomic<std::uint8_t> stop{0};
  // A fake clock: a sleep jumps time forward to its deadline without waiting, and raises stop once
  // 3.5 s is reached. Attempts at 0, 1, 2 and 3 s run; the one at 4 s never starts.
  struct StopAfter final : Clock {
    std::atomic<std::uint8_t>& stop;
    std::uint64_t now = 0;
    explicit StopAfter(std::atomic<std::uint8_t>& s) : stop(s) {}
    std::uint64_t now_us() override { return now; }
    void sleep_until_us(std::uint64_t deadline) override {
      // The max keeps time from going backwards when a deadline has already passed.
      now = std::max(now, deadline);
      if (now >= 3'500'000) stop = 1;
    }
  } clock(stop);
  auto [producer, consumer] = ring_pair<AudioPacket>(32);
  std::vector<AudioCaptureStatus> statuses;
  AudioCaptureContext context;
  context.stop = &stop;
  context.clock = &clock;
  context.ring = &producer;
  context.set_status = [&](const AudioCaptureStatus& s) { statuses.push_back(s); };
  auto platform = system_audio_capture();
  const auto result = run_audio_capture(std::nullopt, *platform, context);
  // The environment is restored before any assertion can end the test early.
  if (before != nullptr) test::set_env("PULSE_SERVER", saved);
  else test::unset_env("PULSE_SERVER");
  ASSERT_TRUE(result);
  ASSERT_EQ(statuses.size(), 4u);  // at 0, 1, 2 and 3 s
  for (const auto& s : statuses) EXPECT_EQ(s.kind, AudioCaptureStatus::Kind::NoDevice);
  // Four failed attempts but one warning of each kind: retries after the first are quiet.
  EXPECT_EQ(log.count(LogLevel::Warn, "audio, opening loopback: PulseAudio, connecting: "), 1u);
  EXPECT_EQ(log.count(LogLevel::Warn, "; trying again every second"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warn, "audio: not following output changes: PulseAudio, connecting: "), 1u);
}

}  // namespace
}  // namespace glw
