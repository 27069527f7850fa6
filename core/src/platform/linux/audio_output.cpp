// PulseAudio output on a threaded main loop: s16le, 48 kHz, 2 channels, a 20 ms target buffer
// with requests of at most 10 ms; the write callback wakes the feeder. Works with PipeWire's
// PulseAudio server too. The default sink's watcher is the one sound capture uses.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/audio_output.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace glw {
namespace {

constexpr std::uint32_t RATE = 48000;
// A frame is one 16-bit sample for each of the 2 channels, so 2 × 2 = 4 bytes; every byte count
// below is divided by it to get frames.
constexpr std::uint32_t FRAME_BYTES = 4;
// 48000 / 50 = 960 frames, × 4 = 3840 bytes, asked for as the stream's target length.
constexpr std::uint32_t TARGET_BYTES = RATE / 50 * FRAME_BYTES;    // 20 ms
// 48000 / 200 = 240 frames, × 4 = 960 bytes, asked for as the smallest request the server makes.
constexpr std::uint32_t REQUEST_BYTES = RATE / 200 * FRAME_BYTES;  // 5 ms

IoError pa_error(const char* what, int code) { return IoError::other(std::string(what) + ": " + pa_strerror(code)); }

using pulse::Connection;
using pulse::LoopLock;

IoError as_io_error(const WindowsError& e) { return IoError::other(e.message); }

class PulseOutput final : public AudioOutput {
 public:
  // The callbacks are cleared and the stream released under the loop lock, so the loop thread
  // cannot call on_state or on_write on an object being destroyed; an open that failed after
  // pa_stream_new also leaves its stream to be released here.
  ~PulseOutput() override {
    if (stream_ != nullptr) {
      LoopLock lock(connection_->loop());
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    connection_.reset();  // stops the loop before the members its callbacks touch go
  }

  IoResult<void> open(const StopCheck& stopping) {
    auto connection = Connection::open("glintway", stopping);
    if (!connection) return std::unexpected(as_io_error(connection.error()));
    connection_ = std::move(*connection);
    LoopLock lock(connection_->loop());
    const pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, 2};
    stream_ = pa_stream_new(connection_->context(), "glintway viewer", &spec, nullptr);
    if (stream_ == nullptr) return std::unexpected(pa_error("pa_stream_new", pa_context_errno(connection_->context())));
    // Both callbacks are set before connecting, so neither the first state change nor the first
    // write request is missed.
    pa_stream_set_state_callback(stream_, &PulseOutput::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::on_write, this);
    pa_buffer_attr attr{};
    // A field of (uint32)-1 leaves that value to the server's default.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = TARGET_BYTES;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = REQUEST_BYTES;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // With ADJUST_LATENCY the server sizes its buffers so that tlength is the whole playback
    // latency; AUTO_TIMING_UPDATE keeps the stream's timing data current.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return std::unexpected(pa_error("connecting the playback stream", pa_context_errno(connection_->context())));
    // Blocks until the stream is ready or in a failed state; on_state signals the loop on every
    // change, which wakes this check.
    auto settled = connection_->wait_for("connecting the playback stream", [this] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(as_io_error(settled.error()));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(pa_error("connecting the playback stream", pa_context_errno(connection_->context())));
    // The server may grant another tlength than the one asked for: 3840 bytes give 960 frames, and
    // a missing or zero length falls back to the target.
    if (const auto* a = pa_stream_get_buffer_attr(stream_)) buffer_frames_ = a->tlength / FRAME_BYTES;
    if (buffer_frames_ == 0) buffer_frames_ = TARGET_BYTES / FRAME_BYTES;
    // Start with a buffer of silence, as the device would.
    const std::size_t writable = pa_stream_writable_size(stream_);
    // (size_t)-1 reports an error, and then no silence is written.
    if (writable != static_cast<std::size_t>(-1) && writable > 0) {
      // Rounds down to whole frames: 3842 writable bytes give 3840 bytes of zeros.
      std::string silence(writable - writable % FRAME_BYTES, '\0');
      pa_stream_write(stream_, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }
    return {};
  }

  std::uint32_t buffer_frames() const override { return buffer_frames_; }

  IoResult<std::uint32_t> writable_frames() override {
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(pa_error("the playback stream", pa_context_errno(connection_->context())));
    // Under the loop lock, because the loop thread changes the stream's state at any time.
    const std::size_t n = pa_stream_writable_size(stream_);
    if (n == static_cast<std::size_t>(-1)) return std::unexpected(pa_error("pa_stream_writable_size", pa_context_errno(connection_->context())));
    // A partial frame is dropped: 1922 bytes give 480 frames.
    return static_cast<std::uint32_t>(n / FRAME_BYTES);
  }

  IoResult<void> write(std::span<const std::int16_t> samples) override {
    LoopLock lock(connection_->loop());
    // With no free callback PulseAudio copies the samples, so the span only has to live for this
    // call; PA_SEEK_RELATIVE appends at the current write index.
    if (pa_stream_write(stream_, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return std::unexpected(pa_error("pa_stream_write", pa_context_errno(connection_->context())));
    return {};
  }

  bool wait(std::uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    // False on a timeout with no request; failed_ is never cleared, so after a failure every wait
    // returns true at once and the next writable_frames reports the error.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return wanted_ || failed_; })) return false;
    wanted_ = false;
    return true;
  }

 private:
  // Runs on the loop thread with the loop locked.
  static void on_state(pa_stream* s, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      std::lock_guard lock(out->mutex_);
      out->failed_ = true;
      out->cv_.notify_one();
    }
    // Wakes the wait_for in open on each state change, good or bad.
    pa_threaded_mainloop_signal(out->connection_->loop(), 0);
  }
  // Only the condition variable is notified; the loop is not signalled, as nothing waits on it for
  // write requests.
  static void on_write(pa_stream*, std::size_t, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    {
      // wanted_ is set under the mutex, so a wait between its check and its sleep cannot miss this
      // request.
      std::lock_guard lock(out->mutex_);
      out->wanted_ = true;
    }
    out->cv_.notify_one();
  }

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  std::uint32_t buffer_frames_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Set by on_write and cleared by a wait that returns true; several requests before one wait
  // count as one.
  bool wanted_ = false;
  bool failed_ = false;
};

}  // namespace

IoResult<std::unique_ptr<AudioOutput>> open_audio_output(const StopCheck& stopping) {
  auto out = std::make_unique<PulseOutput>();
  // On failure the half-opened output is destroyed here, and its destructor releases the stream
  // and the connection.
  if (auto r = out->open(stopping); !r) return std::unexpected(r.error());
  return std::unique_ptr<AudioOutput>(std::move(out));
}

IoResult<std::unique_ptr<DefaultOutputWatcher>> watch_default_output(const StopCheck& stopping) {
  auto watch = pulse::DefaultSinkWatch::open(stopping);
  if (!watch) return std::unexpected(as_io_error(watch.error()));
  return std::unique_ptr<DefaultOutputWatcher>(std::move(*watch));
}

// Linux needs no per-thread setup for audio, so the start carries nothing and end_audio_thread has
// nothing to undo.
AudioThreadStart begin_audio_thread() { return {{}, std::nullopt}; }
void end_audio_thread() {}

}  // namespace glw
