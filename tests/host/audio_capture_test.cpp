/*
 * Runs run_audio_capture against fakes: a platform whose settings script failures, streams that
 * replay queued turns, a device watcher backed by a flag, and a StoppingClock that raises the
 * loop's stop flag at a set fake time, so that every run ends. Fake time moves only through the
 * stream's waits, failing openings and the loop's sleeps. The platform records each opening's mode
 * and time, name lookups, stops and thread leaves. The fixture connects the loop to a 32-slot
 * ring, counts unparks, collects statuses, and packets() drains the ring once a run has returned.
 */
#include "host/audio_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_clock.hpp"
#include "support/log_capture.hpp"

namespace glw {
namespace {

using Kind = AudioCaptureStatus::Kind;

// Every fake error has the same text, so the expected log lines differ only in their codes.
WindowsError fake_error(std::int32_t code) { return WindowsError{code, "fake failure"}; }

// A clock that raises the stop flag once it reaches a time: the loop's sleeps and waits move it.
class StoppingClock final : public Clock {
 public:
  StoppingClock(std::atomic<std::uint8_t>& stop, std::uint64_t stop_at) : stop_(stop), stop_at_(stop_at) {}
  std::uint64_t now_us() override { return clock_.now_us(); }
  // Time moves only here and in advance_us, so the flag rises at the first sleep or wait that
  // reaches stop_at.
  void sleep_until_us(std::uint64_t deadline) override {
    clock_.sleep_until_us(deadline);
    check();
  }
  void advance_us(std::uint64_t us) {
    clock_.advance_us(us);
    check();
  }
  // Starts again at 0 with a new stop time.
  void restart(std::uint64_t stop_at) {
    // The stop flag is not cleared here; tests reset stop_ themselves before each run.
    clock_.set_us(0);
    stop_at_ = stop_at;
  }

 private:
  void check() {
    if (clock_.now_us() >= stop_at_) stop_ = 1;
  }
  test::FakeClock clock_{0};
  std::atomic<std::uint8_t>& stop_;
  std::uint64_t stop_at_;
};

struct Turn {
  enum class What { Quiet, Sound, DrainFails, Lost } what = What::Quiet;
  std::uint64_t timestamp_us = 0;
};

class FakeStream final : public CaptureStream {
 public:
  FakeStream(StoppingClock& clock, std::deque<Turn> turns, int& stops) : clock_(clock), turns_(std::move(turns)), stops_(stops) {}
  WinResult<void> start() override { return start_result; }
  WinResult<bool> wait(std::chrono::milliseconds timeout) override {
    // Once the turns run out every wait is Quiet, so the clock moves by whole timeouts until the
    // stop time and the stream runs to the end.
    const Turn turn = turns_.empty() ? Turn{} : turns_.front();
    if (!turns_.empty()) turns_.pop_front();
    current_ = turn;
    // Lost fails the wait itself; DrainFails passes the wait and fails in drain, which uses the
    // turn recorded here.
    if (turn.what == Turn::What::Lost) return std::unexpected(fake_error(0x88890004));
    if (turn.what == Turn::What::Quiet) {
      clock_.advance_us(static_cast<std::uint64_t>(timeout.count()) * 1000);
      return false;
    }
    // A sound turn takes 5000 µs of fake time, which is the whole gap between the two openings in
    // DefaultOutputChangeReopensAtOnce.
    clock_.advance_us(5000);
    return true;
  }
  WinResult<void> drain(CaptureSink& sink) override {
    if (current_.what == Turn::What::DrainFails) return std::unexpected(fake_error(0x88890004));
    // Each sound turn yields one 960-byte block carrying the turn's timestamp.
    const std::vector<std::uint8_t> pcm(960, 3);
    sink.captured(pcm, current_.timestamp_us, false);
    return {};
  }
  void stop() override { ++stops_; }
  WinResult<void> start_result;

 private:
  StoppingClock& clock_;
  std::deque<Turn> turns_;
  Turn current_;
  int& stops_;
};

class FakeWatcher final : public DefaultDeviceWatcher {
 public:
  explicit FakeWatcher(std::atomic<bool>& flag) : flag_(flag) {}
  // exchange clears the flag, so a single change is reported only once.
  bool take_changed() override { return flag_.exchange(false); }

 private:
  std::atomic<bool>& flag_;
};

class FakePlatform final : public AudioCapturePlatform {
 public:
  explicit FakePlatform(StoppingClock& clock) : clock_(clock) {}

  WinResult<void> join_pro_audio_task() override {
    if (mmcss_fails) return std::unexpected(fake_error(0x80070005));
    return {};
  }
  WinResult<void> init_com() override {
    if (com_fails) return std::unexpected(fake_error(static_cast<std::int32_t>(0x80010106)));
    return {};
  }
  WinResult<std::unique_ptr<DefaultDeviceWatcher>> watch_default_device() override {
    if (watch_fails) return std::unexpected(fake_error(0x80004005));
    return std::make_unique<FakeWatcher>(device_changed);
  }
  std::optional<std::uint32_t> find_process_root(std::string_view name) override {
    looked_up.emplace_back(name);
    // nullopt stands for a program that is not running.
    return running_root;
  }
  WinResult<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureMode mode) override {
    opens.push_back(mode);
    // Stamped before any failure wait, so opened_at marks when each attempt began, not when its
    // answer came.
    opened_at.push_back(clock_.now_us());
    // exclude_fails affects only exclude openings; default_fails is consumed only by
    // default-output openings.
    if (mode.kind == CaptureMode::Kind::ExcludeProcessTree && exclude_fails)
      return std::unexpected(fake_error(static_cast<std::int32_t>(0x80070490)));
    if (mode.kind == CaptureMode::Kind::DefaultOutput && !default_fails.empty()) {
      const bool fails = default_fails.front();
      default_fails.pop_front();
      if (fails) {
        clock_.advance_us(failure_takes_us);
        return std::unexpected(fake_error(static_cast<std::int32_t>(0x80070490)));
      }
    }
    std::deque<Turn> turns;
    // Every opening that gets this far takes the next turn list, including one whose start will
    // fail.
    if (!streams.empty()) {
      turns = std::move(streams.front());
      streams.pop_front();
    }
    auto stream = std::make_unique<FakeStream>(clock_, std::move(turns), stops);
    // The first start_failures streams are still handed back, so the failure surfaces at the
    // loop's start call.
    if (start_failures > 0) {
      --start_failures;
      stream->start_result = std::unexpected(fake_error(static_cast<std::int32_t>(0x88890008)));
    }
    return stream;
  }
  void leave_thread() override { ++leaves; }

  bool mmcss_fails = false, com_fails = false, watch_fails = false, exclude_fails = false;
  std::deque<bool> default_fails;  // per opening of the default output; missing: it opens
  std::uint64_t failure_takes_us = 0;  // how long a failing opening waits for its answer
  int start_failures = 0;
  std::optional<std::uint32_t> running_root;
  std::deque<std::deque<Turn>> streams;  // the turns of each opened stream, in order
  std::atomic<bool> device_changed{false};
  std::vector<CaptureMode> opens;
  std::vector<std::uint64_t> opened_at;
  std::vector<std::string> looked_up;
  int stops = 0, leaves = 0;

 private:
  StoppingClock& clock_;
};

class AudioCaptureLoop : public ::testing::Test {
 protected:
  // A fresh context per call, while the platform, clock and ring persist, so counters accumulate
  // over repeated runs (leaves reaches 2 in StartUpFailures).
  std::expected<void, AudioCaptureError> run(const std::optional<std::string>& exclude = std::nullopt) {
    AudioCaptureContext io;
    io.stop = &stop_;
    io.clock = &clock_;
    io.ring = &producer_;
    io.unpark_sender = [this] { ++unparks_; };
    io.set_status = [this](const AudioCaptureStatus& s) { statuses_.push_back(s); };
    return run_audio_capture(exclude, platform_, io);
  }
  std::vector<AudioPacket> packets() {
    std::vector<AudioPacket> out;
    while (auto p = consumer_.pop()) out.push_back(*p);
    return out;
  }

  test::LogCapture log_;
  std::atomic<std::uint8_t> stop_{0};
  // Ten seconds of fake time ends every run whose test does not restart the clock.
  StoppingClock clock_{stop_, 10'000'000};
  FakePlatform platform_{clock_};
  std::pair<RingProducer<AudioPacket>, RingConsumer<AudioPacket>> ring_ = ring_pair<AudioPacket>(32);
  RingProducer<AudioPacket>& producer_ = ring_.first;
  RingConsumer<AudioPacket>& consumer_ = ring_.second;
  int unparks_ = 0;
  std::vector<AudioCaptureStatus> statuses_;
};

TEST_F(AudioCaptureLoop, CapturesTheDefaultOutputIntoPackets) {
  // Two sound turns around a quiet one: two packets, numbered from 0, each with its turn's
  // timestamp and one unpark.
  platform_.streams = {{{Turn::What::Sound, 100}, {Turn::What::Quiet}, {Turn::What::Sound, 5100}}};
  ASSERT_TRUE(run());
  const auto got = packets();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sequence, 0u);
  EXPECT_EQ(got[1].timestamp, 5100u);
  EXPECT_EQ(unparks_, 2);
  ASSERT_EQ(platform_.opens.size(), 1u);
  EXPECT_EQ(platform_.opens[0].kind, CaptureMode::Kind::DefaultOutput);
  // One status, All with no name, since nothing is left out.
  EXPECT_EQ(statuses_, (std::vector<AudioCaptureStatus>{{Kind::All, {}}}));
  EXPECT_EQ(log_.count(LogLevel::Info, "audio: capturing the default output's loopback"), 1u);
  EXPECT_EQ(platform_.stops, 1);
  EXPECT_EQ(platform_.leaves, 1);
}

// "Trying again every second": each attempt starts a second after the one before it started,
// however long that one waited for its answer, and at once after one that took longer.
TEST_F(AudioCaptureLoop, WithoutADeviceRetriesEverySecondWarningOnce) {
  // The gap between attempts is the larger of AUDIO_RETRY_US and the failure's wait, so the
  // 2'500'000 µs case also covers the attempt starting at once after a long answer.
  for (const std::uint64_t takes : {std::uint64_t{0}, std::uint64_t{600'000}, std::uint64_t{2'500'000}}) {
    SCOPED_TRACE(takes);
    stop_ = 0;
    // Four gaps of up to 2.5 s need up to 10 s, which is the default stop time; 30 s leaves room
    // for the fifth opening.
    clock_.restart(30'000'000);
    platform_.opens.clear();
    platform_.opened_at.clear();
    platform_.failure_takes_us = takes;
    platform_.default_fails = {true, true, true, true};  // the fifth attempt finds a device
    // The fifth opening gets an empty turn list and runs quiet until the stop.
    platform_.streams = {{}};
    statuses_.clear();
    test::LogCapture log;
    ASSERT_TRUE(run());
    ASSERT_EQ(platform_.opens.size(), 5u);
    for (std::size_t i = 1; i < platform_.opened_at.size(); ++i) {
      EXPECT_EQ(platform_.opened_at[i] - platform_.opened_at[i - 1], std::max(AUDIO_RETRY_US, takes))
          << "attempt " << i;
    }
    EXPECT_EQ(log.count(LogLevel::Warn,
                        "audio, opening loopback: fake failure (0x80070490); trying again every second"),
              1u);
    ASSERT_EQ(statuses_.size(), 5u);
    // One status per attempt: four without a device, then All.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(statuses_[i].kind, Kind::NoDevice);
    EXPECT_EQ(statuses_[4].kind, Kind::All);
  }
}

TEST_F(AudioCaptureLoop, AFailureAfterAStartedStreamWarnsAgain) {
  // Opening 1 does not start; 2 runs and is lost; 3 finds no device; 4 runs.
  platform_.start_failures = 1;
  platform_.default_fails = {false, false, true, false};
  // Openings 1, 2 and 4 take the three lists in turn; opening 3 fails before taking one, and
  // opening 4's empty list runs until the stop.
  platform_.streams = {{}, {{Turn::What::Lost}}, {}};
  ASSERT_TRUE(run());
  EXPECT_EQ(platform_.opens.size(), 4u);
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio, starting capture: fake failure (0x88890008); trying again every second"), 1u);
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio: capture stopped (fake failure (0x88890004)); opening it again"), 1u);
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio, opening loopback: fake failure (0x80070490); trying again every second"), 1u);
  // The start failure is reported as NoDevice, like a failed opening.
  const std::vector<Kind> kinds = {Kind::NoDevice, Kind::All, Kind::NoDevice, Kind::All};
  ASSERT_EQ(statuses_.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(statuses_[i].kind, kinds[i]) << i;
}

TEST_F(AudioCaptureLoop, DefaultOutputChangeReopensAtOnce) {
  platform_.streams = {{{Turn::What::Sound, 0}, {Turn::What::Quiet}}, {}};
  clock_.restart(2'000'000);
  // The flag rises as the first packet is handed over; the loop sees it at its next turn.
  AudioCaptureContext io;
  io.stop = &stop_;
  io.clock = &clock_;
  io.ring = &producer_;
  // Raising the watcher's flag when a packet is handed over makes the change follow the first
  // sound turn.
  io.unpark_sender = [this] { platform_.device_changed = true; };
  io.set_status = [this](const AudioCaptureStatus& s) { statuses_.push_back(s); };
  ASSERT_TRUE(run_audio_capture(std::nullopt, platform_, io));
  EXPECT_EQ(log_.count(LogLevel::Info, "audio: the default output changed; capturing again"), 1u);
  ASSERT_EQ(platform_.opens.size(), 2u);
  EXPECT_EQ(platform_.opened_at[1], platform_.opened_at[0] + 5000);  // no retry pause
  // One stop for the replaced stream and one at the end.
  EXPECT_EQ(platform_.stops, 2);
}

TEST_F(AudioCaptureLoop, DrainErrorReopensAtOnceAndKeepsNumbering) {
  platform_.streams = {{{Turn::What::Sound, 0}, {Turn::What::DrainFails}}, {{Turn::What::Sound, 900'000}}};
  ASSERT_TRUE(run());
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio: capture stopped (fake failure (0x88890004)); opening it again"), 1u);
  ASSERT_EQ(platform_.opens.size(), 2u);
  const auto got = packets();
  ASSERT_EQ(got.size(), 2u);
  // The reopened stream's packet continues at 1 instead of starting again at 0.
  EXPECT_EQ(got[1].sequence, 1u);
}

struct ExcludeCase {
  const char* name;
  std::optional<std::uint32_t> root;
  bool exclude_fails;
  CaptureMode::Kind first_mode;
  AudioCaptureStatus status;
  const char* log;
  LogLevel level;
};

TEST_F(AudioCaptureLoop, LeavingAProgramOut) {
  const ExcludeCase cases[] = {
      {"not running", std::nullopt, false, CaptureMode::Kind::DefaultOutput, {Kind::NotRunning, "Voice.exe"},
       "audio: Voice.exe is not running; capturing everything", LogLevel::Warn},
      {"left out", 42u, false, CaptureMode::Kind::ExcludeProcessTree, {Kind::AllExcept, "Voice.exe"},
       "audio: capturing everything but Voice.exe (pid 42)", LogLevel::Info},
      {"cannot be left out", 42u, true, CaptureMode::Kind::ExcludeProcessTree, {Kind::All, {}},
       "audio: cannot leave out Voice.exe: fake failure (0x80070490)", LogLevel::Warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_ = 0;
    clock_.restart(10'000'000);
    platform_.opens.clear();
    platform_.running_root = c.root;
    platform_.exclude_fails = c.exclude_fails;
    // Three streams, each lost after one turn: the choice is made three times.
    platform_.streams = {{{Turn::What::Lost}}, {{Turn::What::Lost}}, {}};
    statuses_.clear();
    test::LogCapture log;
    ASSERT_TRUE(run("Voice.exe"));
    ASSERT_GE(platform_.opens.size(), 3u);
    EXPECT_EQ(platform_.opens[0].kind, c.first_mode);
    if (c.first_mode == CaptureMode::Kind::ExcludeProcessTree) {
      EXPECT_EQ(platform_.opens[0].pid, 42u);
    }
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), c.status);
    // Said once, however often the capture reopens; the share goes on.
    EXPECT_EQ(log.count(c.level, c.log), c.level == LogLevel::Info ? 3u : 1u);
  }
}

TEST_F(AudioCaptureLoop, StartUpFailures) {
  platform_.mmcss_fails = true;
  platform_.watch_fails = true;
  // MMCSS and watcher failures only warn; the run still succeeds.
  ASSERT_TRUE(run());
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio_capture MMCSS: fake failure (0x80070005)"), 1u);
  EXPECT_EQ(log_.count(LogLevel::Warn, "audio: not following output changes: fake failure (0x80004005)"), 1u);

  // mmcss_fails and watch_fails stay set; the COM failure ends the run with an error, and leaves
  // reaching 2 shows leave_thread ran in both runs.
  platform_.com_fails = true;
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "audio, COM: fake failure (0x80010106)");
  EXPECT_EQ(platform_.leaves, 2);
}

}  // namespace
}  // namespace glw
