/*
 * Runs the host's audio capture thread: it opens a loopback stream, waits for buffers, drains them
 * through the packetizer into the ring, and wakes the sender when packets appear. A lost stream or
 * a changed default output closes the stream and reopens it at once, while a failed open waits
 * AUDIO_RETRY_US before the next try. When a program is to be left out, its process tree is
 * excluded if it is running; otherwise everything is captured. The loop ends once the stop flag
 * turns nonzero.
 */
#include "host/audio_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/log.hpp"
#include "host/audio_packetizer.hpp"

namespace glw {
namespace {

class PacketizingSink final : public CaptureSink {
 public:
  PacketizingSink(AudioPacketizer& packetizer, RingProducer<AudioPacket>& ring) : packetizer_(packetizer), ring_(ring) {}
  void captured(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_us, bool silent) override {
    // Remembers whether any packet reached the ring during this drain, so the sender is woken once
    // per drain rather than once per buffer.
    if (packetize_audio(packetizer_, bytes, timestamp_us, silent, ring_)) produced = true;
  }
  bool produced = false;

 private:
  AudioPacketizer& packetizer_;
  RingProducer<AudioPacket>& ring_;
};

class CaptureLoop {
 public:
  CaptureLoop(const std::optional<std::string>& exclude, AudioCapturePlatform& platform, AudioCaptureContext& io)
      : exclude_(exclude), platform_(platform), io_(io) {}

  void run(DefaultDeviceWatcher* watcher) {
    while (io_.stop->load(std::memory_order_relaxed) == 0) {
      // Only a running stream is closed for a device change; without one, the next open already
      // picks the new default.
      if (stream_ && watcher != nullptr && watcher->take_changed()) {
        GLW_INFO("audio: the default output changed; capturing again");
        close_stream();
        // Zero makes the next turn open at once instead of waiting out a retry delay.
        retry_at_us_ = 0;
      }
      if (!stream_) {
        if (const std::uint64_t now = io_.clock->now_us(); now < retry_at_us_) {
          // Short sleeps, to see the stop; the last ends at the retry time itself.
          const std::uint64_t turn_us = static_cast<std::uint64_t>(AUDIO_WAIT.count()) * 1000;
          io_.clock->sleep_until_us(std::min(now + turn_us, retry_at_us_));
          continue;
        }
        open_stream();
        // The open failed and set a retry time, so the next turn sleeps until then or sees the
        // stop.
        if (!stream_) continue;
      }
      capture_once();
    }
    close_stream();
  }

 private:
  void capture_once() {
    auto ready = stream_->wait(AUDIO_WAIT);
    // A wait that succeeds without data is a timeout; returning lets the loop check the stop flag.
    if (ready && !*ready) return;
    // A failed wait is treated like a failed drain, which closes and reopens the stream.
    WinResult<void> drained = ready ? WinResult<void>{} : std::unexpected(ready.error());
    if (ready) {
      PacketizingSink sink(packetizer_, *io_.ring);
      drained = stream_->drain(sink);
      if (sink.produced && io_.unpark_sender) io_.unpark_sender();
    }
    if (!drained) {
      GLW_WARN("audio: capture stopped ({}); opening it again", drained.error().text());
      close_stream();
      retry_at_us_ = 0;
    }
  }

  // Says the same thing about leaving the program out only once in a row: a share without
  // a sound device retries every second and would otherwise repeat it each time.
  void note_exclusion(const std::string& text) {
    if (text == last_exclusion_note_) return;
    last_exclusion_note_ = text;
    GLW_WARN("{}", text);
  }

  void open_stream() {
    // The next attempt counts from this one's start: an attempt that waited for a slow server
    // does not push the one after it further away.
    const std::uint64_t attempt_us = io_.clock->now_us();
    AudioCaptureStatus status;
    std::unique_ptr<CaptureStream> opened;
    if (exclude_) {
      const std::string& name = *exclude_;
      if (const auto root = platform_.find_process_root(name); !root) {
        note_exclusion(fmt::format("audio: {} is not running; capturing everything", name));
        // The default output is opened below, but the status stays NotRunning so that the
        // program's absence is reported.
        status = {AudioCaptureStatus::Kind::NotRunning, name};
      } else if (auto excluded = platform_.open_capture_stream(CaptureMode::exclude_process_tree(*root)); excluded) {
        GLW_INFO("audio: capturing everything but {} (pid {})", name, *root);
        // Cleared so that a later failure to leave the program out is reported again.
        last_exclusion_note_.clear();
        status = {AudioCaptureStatus::Kind::AllExcept, name};
        opened = std::move(*excluded);
      } else {
        // The share goes on with everything; the user hears the program too.
        note_exclusion(fmt::format("audio: cannot leave out {}: {}", name, excluded.error().text()));
      }
    }
    std::optional<AudioCaptureError> failure;
    if (!opened) {
      if (auto whole = platform_.open_capture_stream(CaptureMode::default_output()); whole) {
        GLW_INFO("audio: capturing the default output's loopback");
        opened = std::move(*whole);
      } else {
        failure = AudioCaptureError{"opening loopback", whole.error()};
      }
    }
    if (opened) {
      if (auto started = opened->start(); started) {
        if (io_.set_status) io_.set_status(status);
        failure_reported_ = false;
        stream_ = std::move(opened);
        return;
      } else {
        // Stopped before being dropped, as close_stream does for a running stream.
        opened->stop();
        opened.reset();
        failure = AudioCaptureError{"starting capture", started.error()};
      }
    }
    retry_at_us_ = attempt_us + AUDIO_RETRY_US;
    // An attempt the stop cut short is no failure to report.
    if (io_.stop->load(std::memory_order_relaxed) != 0) return;
    if (io_.set_status) io_.set_status({AudioCaptureStatus::Kind::NoDevice, {}});
    if (!failure_reported_) {
      // failure is always set here, because both paths that end without a started stream fill it.
      GLW_WARN("{}; trying again every second", failure->text());
      failure_reported_ = true;
    }
  }

  void close_stream() {
    if (!stream_) return;
    stream_->stop();
    stream_.reset();
  }

  // A reference to the caller's option; run_audio_capture keeps it alive for the whole life of the
  // loop.
  const std::optional<std::string>& exclude_;
  AudioCapturePlatform& platform_;
  AudioCaptureContext& io_;
  AudioPacketizer packetizer_;
  std::unique_ptr<CaptureStream> stream_;
  std::uint64_t retry_at_us_ = 0;
  bool failure_reported_ = false;
  std::string last_exclusion_note_;
};

}  // namespace

std::string AudioCaptureError::text() const { return fmt::format("audio, {}: {}", step, error.text()); }

std::expected<void, AudioCaptureError> run_audio_capture(const std::optional<std::string>& exclude,
                                                         AudioCapturePlatform& platform, AudioCaptureContext& io) {
  // Joining the MMCSS task is optional, so a failure only logs a warning.
  if (auto joined = platform.join_pro_audio_task(); !joined) GLW_WARN("audio_capture MMCSS: {}", joined.error().text());
  if (auto com = platform.init_com(); !com) {
    platform.leave_thread();
    // COM failed, so the thread is left before returning and no loop runs.
    return std::unexpected(AudioCaptureError{"COM", com.error()});
  }
  std::unique_ptr<DefaultDeviceWatcher> watcher;
  if (auto watching = platform.watch_default_device(); watching) {
    watcher = std::move(*watching);
  } else if (io.stop->load(std::memory_order_relaxed) == 0) {  // not given up for the stop
    GLW_WARN("audio: not following output changes: {}", watching.error().text());
  }

  // A null watcher is allowed; the loop then never restarts for output changes.
  CaptureLoop(exclude, platform, io).run(watcher.get());
  // The watcher is released before leave_thread, undoing the setup in reverse order.
  watcher.reset();
  platform.leave_thread();
  return {};
}

}  // namespace glw
