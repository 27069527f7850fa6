// The audio render thread against a real PulseAudio server: a private daemon with two null
// sinks, started by the test with its own runtime folder; what the viewer plays is recorded
// from the sink's monitor and measured.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.hpp"
#include "viewer/audio_render.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

// A PulseAudio daemon in a forked child, with two null sinks and a unix socket in a fresh
// temporary folder. It lives as long as the object: the destructor sends SIGTERM, reaps the child
// and deletes the folder.
class PrivatePulse {
 public:
  PrivatePulse() {
    char pattern[] = "/tmp/glw_pulse_XXXXXX";
    dir_ = mkdtemp(pattern);
    server_ = "unix:" + dir_ + "/native";
    // The child sets its own runtime and home folders, so the daemon keeps its state inside the
    // temporary folder.
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native";
      // Loads the two 48 kHz null sinks glw_a and glw_b and an anonymous unix socket, and stays in
      // the foreground, so the parent's pid is the daemon itself.
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error", "--disable-shm=yes", "-L", "module-null-sink sink_name=glw_a rate=48000",
             "-L", "module-null-sink sink_name=glw_b rate=48000", "-L", socket.c_str(), nullptr);
      // Exits with status 127 only if execlp could not start pulseaudio.
      _exit(127);
    }
    // libpulse reads PULSE_SERVER, so every client opened with a null server in this process
    // connects to the private daemon.
    setenv("PULSE_SERVER", server_.c_str(), 1);
    // The daemon needs a moment to open its socket: try to connect for up to ten seconds.
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~PrivatePulse() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("PULSE_SERVER");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The server counts as ready once a record stream on glw_a's monitor can be opened.
  bool ready() const {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "probe", PA_STREAM_RECORD, "glw_a.monitor", "probe", &spec, nullptr, nullptr, &error);
    if (s == nullptr) return false;
    pa_simple_free(s);
    return true;
  }
  // Goes through pactl in a shell, with the server named in its environment.
  void set_default_sink(const char* name) const {
    const std::string cmd = "PULSE_SERVER=" + server_ + " pactl set-default-sink " + name;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

 private:
  std::string dir_;
  std::string server_;
  pid_t pid_ = -1;
};

// Records a sink's monitor without a break on its own thread; the test takes slices of it.
class Recorder {
 public:
  // A fragsize of 480 * 4 bytes is 480 stereo 16-bit frames, which is 10 ms at 48 kHz, so the
  // recorder gets audio in small pieces.
  explicit Recorder(const char* monitor) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), 480 * 4};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "glw test", PA_STREAM_RECORD, monitor, "monitor", &spec, nullptr, &attr, &error);
    EXPECT_NE(stream_, nullptr) << pa_strerror(error);
    if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
  }
  ~Recorder() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  // Waits until `frames` more frames have been recorded after skipping `skip`, and returns them.
  std::vector<std::int16_t> take(std::size_t skip, std::size_t frames) {
    std::unique_lock lock(mutex_);
    // Indices count interleaved samples, two per frame. Only audio recorded after the call is
    // returned.
    const std::size_t from = samples_.size() + skip * 2;
    cv_.wait(lock, [&] { return samples_.size() >= from + frames * 2 || !running_; });
    // Returns empty if recording stopped before enough audio arrived.
    if (samples_.size() < from + frames * 2) return {};
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from),
            samples_.begin() + static_cast<std::ptrdiff_t>(from + frames * 2)};
  }

 private:
  void run() {
    std::vector<std::int16_t> chunk(480 * 2);
    while (running_) {
      int error = 0;
      // Reads 480 frames, which is chunk.size() * 2 bytes. A read error ends recording and wakes
      // any waiting take.
      if (pa_simple_read(stream_, chunk.data(), chunk.size() * 2, &error) != 0) break;
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), chunk.begin(), chunk.end());
      cv_.notify_all();
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    cv_.notify_all();
  }

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::int16_t> samples_;
  std::atomic<bool> running_{true};
};

// Robust against the odd glitch of a loaded machine (a late device turn plays a short gap):
// the median distance between rising zero crossings, and the median of per-period peaks.
double frequency_left(const std::vector<std::int16_t>& s) {
  std::vector<std::size_t> periods;
  std::size_t last = 0;
  // Steps by 2 to read only the left channel.
  for (std::size_t i = 2; i < s.size(); i += 2) {
    if (s[i - 2] < 0 && s[i] >= 0) {
      // Converts the distance in samples to frames. A 1 kHz tone at 48 kHz gives 48 frames, so the
      // result is 48000 / 48 = 1000 Hz.
      if (last != 0) periods.push_back((i - last) / 2);
      last = i;
    }
  }
  if (periods.empty()) return 0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return 48000.0 / double(periods[periods.size() / 2]);
}
double peak_left(const std::vector<std::int16_t>& s) {
  std::vector<int> peaks;
  // A 96-sample window is 48 frames, exactly one period of the 1 kHz tone.
  for (std::size_t start = 0; start + 96 <= s.size(); start += 96) {
    int peak = 0;
    for (std::size_t i = start; i < start + 96; i += 2) peak = std::max(peak, std::abs(int{s[i]}));
    peaks.push_back(peak);
  }
  if (peaks.empty()) return 0;
  std::nth_element(peaks.begin(), peaks.begin() + peaks.size() / 2, peaks.end());
  return peaks[peaks.size() / 2];
}
bool all_zero(const std::vector<std::int16_t>& s) {
  // An empty slice is not taken as silence, so a failed take fails the check.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](std::int16_t v) { return v == 0; });
}

TEST(PulseOutput, PlaysTheToneFollowsVolumeMuteAndTheDefaultSink) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << "the private PulseAudio server did not start";

  auto stream = new_stream_shared(std::make_shared<std::atomic<bool>>(false),
                                  std::make_shared<std::atomic<std::uint8_t>>(100));
  auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  std::mutex log_mutex;
  std::vector<std::string> logs;
  auto deps = system_audio_deps();
  deps.log = [&](LogLevel, const std::string& l) {
    std::lock_guard lock(log_mutex);
    logs.push_back(l);
  };
  // Owns the consumer end and renders to whatever sink is the default.
  std::thread render([&, c = std::move(consumer)]() mutable { EXPECT_TRUE(run_audio_render(*stream, c, deps).has_value()); });

  // The host's side: a 1 kHz tone at amplitude 8000, one 5 ms packet every 5 ms of real time.
  std::atomic<bool> sending{true};
  std::thread host([&, p = std::move(producer)]() mutable {
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t seq = 0;
    while (sending) {
      // Deadlines are counted from start, so sleep jitter does not add up: 240 frames every 5 ms
      // is 48 kHz.
      const auto due = start + std::chrono::microseconds(5000ull * seq);
      if (std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_until(due);
        continue;
      }
      AudioSlot slot;
      slot.sequence = seq;
      slot.frame_count = 240;
      for (std::uint32_t i = 0; i < 240; ++i) {
        const double n = double(seq) * 240 + i;
        const auto v = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * n / 48000)));
        // Writes each sample little-endian, the same value on both channels.
        const auto u = static_cast<std::uint16_t>(v);
        for (int ch = 0; ch < 2; ++ch) {
          slot.samples[4 * i + 2 * ch] = static_cast<std::uint8_t>(u);
          slot.samples[4 * i + 2 * ch + 1] = static_cast<std::uint8_t>(u >> 8);
        }
      }
      (void)p.push(slot);
      ++seq;
    }
  });

  std::optional<Recorder> on_a(std::in_place, "glw_a.monitor");
  // Skips 24000 frames (0.5 s) and measures the next 48000 (1 s).
  const auto full = on_a->take(24000, 48000);  // after half a second of settling
  EXPECT_NEAR(frequency_left(full), 1000.0, 10.0);
  const double full_peak = peak_left(full);
  EXPECT_NEAR(full_peak, 8000, 20);

  stream->volume->store(50);
  const auto half = on_a->take(9600, 48000);
  // The test expects volume 50 to scale amplitude by 0.25, the square of one half.
  EXPECT_NEAR(peak_left(half) / full_peak, 0.25, 0.005);
  std::printf("tone %.2f Hz, peak %.0f, volume 50 ratio %.4f\n", frequency_left(full), full_peak, peak_left(half) / full_peak);

  stream->mute->store(true);
  const auto muted = on_a->take(9600, 24000);
  EXPECT_TRUE(all_zero(muted));
  stream->mute->store(false);

  pulse.set_default_sink("glw_b");
  // Closes glw_a's recorder before recording glw_b.
  on_a.reset();
  Recorder on_b("glw_b.monitor");
  const auto moved = on_b.take(24000, 24000);
  EXPECT_NEAR(frequency_left(moved), 1000.0, 10.0);

  stream->raise_stop();
  sending = false;
  render.join();
  host.join();
  std::lock_guard lock(log_mutex);
  for (const auto& l : logs) std::printf("%s\n", l.c_str());
  // The move to glw_b must be logged exactly once.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "audio: the default output changed; playing there"), 1);
  EXPECT_TRUE(logs.front().starts_with("audio: playing on the default output, ")) << logs.front();
}

TEST(PulseOutput, WithoutAServerWarnsOnceAndKeepsDraining) {
  // A server path that cannot exist, so every connection attempt fails.
  setenv("PULSE_SERVER", "unix:/nonexistent/glw/native", 1);
  auto stream = new_stream_shared(std::make_shared<std::atomic<bool>>(false),
                                  std::make_shared<std::atomic<std::uint8_t>>(100));
  auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  std::vector<std::string> logs;
  auto deps = system_audio_deps();
  // Real time; each sleep of the loop without an output also brings a packet to drain.
  struct CountingClock final : Clock {
    std::function<void()> on_sleep;
    std::uint64_t now_us() override { return system_clock().now_us(); }
    void sleep_until_us(std::uint64_t deadline) override {
      system_clock().sleep_until_us(deadline);
      on_sleep();
    }
  } clock;
  int sleeps = 0;
  // Pushes 24 empty packets, then raises the stop on the 25th sleep.
  clock.on_sleep = [&] {
    if (++sleeps == 25) {
      stream->raise_stop();
    } else {
      (void)producer.push(AudioSlot{});
    }
  };
  deps.clock = &clock;
  deps.log = [&](LogLevel, const std::string& l) { logs.push_back(l); };
  EXPECT_TRUE(run_audio_render(*stream, consumer, deps).has_value());
  unsetenv("PULSE_SERVER");
  std::size_t warnings = 0;
  for (const auto& l : logs)
    if (l.starts_with("audio: no output (") && l.ends_with("); trying again every second")) ++warnings;
  EXPECT_EQ(warnings, 1u);
  // The render loop consumed every packet pushed, even though it had no output.
  EXPECT_FALSE(consumer.pop().has_value());
}

}  // namespace
}  // namespace glw
