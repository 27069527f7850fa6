// The host's sound capture and the viewer's sound output against a PulseAudio daemon that does
// not answer (stopped with SIGSTOP): an attempt to open the device gives up at its limit, the
// next attempt follows, and a stop that comes during an attempt ends the thread at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pulse_daemon.hpp"
#include "host/audio_capture.hpp"
#include "support/hang_guard.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "viewer/audio_render.hpp"

namespace glw {
namespace {

// The loop's attempts to open its sound device: how many began, and the errors of those that
// failed.
class Attempts {
 public:
  void began() {
    std::lock_guard lock(mutex_);
    ++began_;
    changed_.notify_all();
  }
  void failed(std::string error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(error));
    changed_.notify_all();
  }
  // Until one attempt failed and the next began; false when given up first.
  bool wait_for_a_retry() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_up_ || (!errors_.empty() && began_ >= 2); });
    return !given_up_;
  }
  void give_up() {
    std::lock_guard lock(mutex_);
    given_up_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int began_ = 0;
  std::vector<std::string> errors_;
  bool given_up_ = false;
};

// The system's capture, its openings counted.
class CountedCapture final : public AudioCapturePlatform {
 public:
  CountedCapture(std::unique_ptr<AudioCapturePlatform> real, Attempts& attempts)
      : real_(std::move(real)), attempts_(attempts) {}
  WinResult<void> join_pro_audio_task() override { return real_->join_pro_audio_task(); }
  WinResult<void> init_com() override { return real_->init_com(); }
  WinResult<std::unique_ptr<DefaultDeviceWatcher>> watch_default_device() override {
    return real_->watch_default_device();
  }
  std::optional<std::uint32_t> find_process_root(std::string_view name) override {
    return real_->find_process_root(name);
  }
  WinResult<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureMode mode) override {
    attempts_.began();
    auto opened = real_->open_capture_stream(mode);
    if (!opened) attempts_.failed(opened.error().text());
    return opened;
  }
  void leave_thread() override { real_->leave_thread(); }

 private:
  std::unique_ptr<AudioCapturePlatform> real_;
  Attempts& attempts_;
};

// One sound thread's real loop on a thread of its own, and how to stop it.
struct SoundThread {
  std::thread thread;
  std::function<void()> stop;
};

SoundThread host_capture(Attempts& attempts) {
  auto stop = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::thread thread([stop, &attempts] {
    CountedCapture platform(system_audio_capture([stop] { return stop->load() != 0; }), attempts);
    auto [producer, consumer] = ring_pair<AudioPacket>(32);
    AudioCaptureContext io;
    io.stop = stop.get();
    io.ring = &producer;
    EXPECT_TRUE(run_audio_capture(std::nullopt, platform, io).has_value());
  });
  return {std::move(thread), [stop] { *stop = 1; }};
}

SoundThread viewer_output(Attempts& attempts) {
  auto stream = new_stream_shared(std::make_shared<std::atomic<bool>>(false),
                                  std::make_shared<std::atomic<std::uint8_t>>(100));
  std::thread thread([stream, &attempts] {
    auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
    AudioRenderDeps deps = system_audio_deps();
    deps.open = [&attempts](const StopCheck& stopping) {
      attempts.began();
      auto opened = open_audio_output(stopping);
      if (!opened) attempts.failed(opened.error().text);
      return opened;
    };
    EXPECT_TRUE(run_audio_render(*stream, consumer, deps).has_value());
  });
  return {std::move(thread), [stream] { stream->raise_stop(); }};
}

TEST(PulseFrozenServer, AttemptsEndAtTheirLimitAndAStopEndsTheThreadAtOnce) {
  test::TempDir dir;
  test::PulseDaemon daemon(dir / "pulse", "glw_frozen");
  ASSERT_TRUE(daemon.ready()) << "the private PulseAudio daemon did not start:\n" << daemon.log();
  const test::ScopedEnv server("PULSE_SERVER", daemon.server());

  const struct {
    const char* name;
    SoundThread (*start)(Attempts&);
  } cases[] = {{"the host's capture", host_capture}, {"the viewer's output", viewer_output}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Attempts attempts;
    daemon.freeze();
    SoundThread sound = c.start(attempts);
    const bool ended = test::returns_by_itself(
        [&] {
          attempts.wait_for_a_retry();
          sound.stop();
          sound.thread.join();
        },
        [&] {
          attempts.give_up();
          sound.stop();
          daemon.thaw();  // lets libpulse's own waits end
        });
    daemon.thaw();
    EXPECT_TRUE(ended) << "the sound thread waited on the stopped server until the hang guard let it go";
    const auto errors = attempts.errors();
    EXPECT_FALSE(errors.empty()) << "no attempt ended";
    if (!errors.empty()) {
      EXPECT_NE(errors.front().find("did not answer within"), std::string::npos) << errors.front();
    }
    // The attempt the stop cut short is not reported as a failure.
    EXPECT_EQ(log.count(LogLevel::Warn, "given up"), 0u);
  }
}

}  // namespace
}  // namespace glw
