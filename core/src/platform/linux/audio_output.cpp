// PulseAudio output on a threaded main loop: s16le, 48 kHz, 2 channels, a 20 ms target buffer
// with requests of at most 10 ms; the write callback wakes the feeder. Works with PipeWire's
// PulseAudio server too.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/audio_output.hpp"

namespace glw {
namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t FRAME_BYTES = 4;
constexpr std::uint32_t TARGET_BYTES = RATE / 50 * FRAME_BYTES;    // 20 ms
constexpr std::uint32_t REQUEST_BYTES = RATE / 200 * FRAME_BYTES;  // 5 ms

IoError pa_error(const char* what, int code) { return IoError::other(std::string(what) + ": " + pa_strerror(code)); }

// A threaded main loop with one connected context.
class PulseConnection {
 public:
  ~PulseConnection() { close(); }

  IoResult<void> open(const char* name) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return std::unexpected(IoError::other("pa_threaded_mainloop_new failed"));
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
    if (context_ == nullptr) return std::unexpected(IoError::other("pa_context_new failed"));
    pa_context_set_state_callback(context_, &PulseConnection::on_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(pa_error("connecting to the sound server", pa_context_errno(context_)));
    if (pa_threaded_mainloop_start(loop_) < 0) return std::unexpected(IoError::other("pa_threaded_mainloop_start failed"));
    started_ = true;
    Lock lock(loop_);
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(pa_error("connecting to the sound server", pa_context_errno(context_)));
      pa_threaded_mainloop_wait(loop_);
    }
  }

  void close() {
    if (loop_ != nullptr && started_) pa_threaded_mainloop_stop(loop_);
    started_ = false;
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_ != nullptr) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  static void on_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

class PulseOutput final : public AudioOutput {
 public:
  ~PulseOutput() override {
    if (stream_ != nullptr) {
      {
        PulseConnection::Lock lock(connection_.loop());
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      stream_ = nullptr;
    }
    connection_.close();
  }

  IoResult<void> open() {
    if (auto c = connection_.open("glintway"); !c) return c;
    PulseConnection::Lock lock(connection_.loop());
    const pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, 2};
    stream_ = pa_stream_new(connection_.context(), "glintway viewer", &spec, nullptr);
    if (stream_ == nullptr) return std::unexpected(pa_error("pa_stream_new", pa_context_errno(connection_.context())));
    pa_stream_set_state_callback(stream_, &PulseOutput::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::on_write, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = TARGET_BYTES;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = REQUEST_BYTES;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return std::unexpected(pa_error("connecting the playback stream", pa_context_errno(connection_.context())));
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state))
        return std::unexpected(pa_error("connecting the playback stream", pa_context_errno(connection_.context())));
      pa_threaded_mainloop_wait(connection_.loop());
    }
    if (const auto* a = pa_stream_get_buffer_attr(stream_)) buffer_frames_ = a->tlength / FRAME_BYTES;
    if (buffer_frames_ == 0) buffer_frames_ = TARGET_BYTES / FRAME_BYTES;
    // Start with a buffer of silence, as the device would.
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable != static_cast<std::size_t>(-1) && writable > 0) {
      std::string silence(writable - writable % FRAME_BYTES, '\0');
      pa_stream_write(stream_, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }
    return {};
  }

  std::uint32_t buffer_frames() const override { return buffer_frames_; }

  IoResult<std::uint32_t> writable_frames() override {
    PulseConnection::Lock lock(connection_.loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(pa_error("the playback stream", pa_context_errno(connection_.context())));
    const std::size_t n = pa_stream_writable_size(stream_);
    if (n == static_cast<std::size_t>(-1)) return std::unexpected(pa_error("pa_stream_writable_size", pa_context_errno(connection_.context())));
    return static_cast<std::uint32_t>(n / FRAME_BYTES);
  }

  IoResult<void> write(std::span<const std::int16_t> samples) override {
    PulseConnection::Lock lock(connection_.loop());
    if (pa_stream_write(stream_, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return std::unexpected(pa_error("pa_stream_write", pa_context_errno(connection_.context())));
    return {};
  }

  bool wait(std::uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return wanted_ || failed_; })) return false;
    wanted_ = false;
    return true;
  }

 private:
  static void on_state(pa_stream* s, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      std::lock_guard lock(out->mutex_);
      out->failed_ = true;
      out->cv_.notify_one();
    }
    pa_threaded_mainloop_signal(out->connection_.loop(), 0);
  }
  static void on_write(pa_stream*, std::size_t, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    {
      std::lock_guard lock(out->mutex_);
      out->wanted_ = true;
    }
    out->cv_.notify_one();
  }

  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  std::uint32_t buffer_frames_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool wanted_ = false;
  bool failed_ = false;
};

class PulseWatcher final : public DefaultOutputWatcher {
 public:
  ~PulseWatcher() override {
    if (connection_.context() != nullptr) {
      PulseConnection::Lock lock(connection_.loop());
      pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
    }
    connection_.close();
  }

  IoResult<void> open() {
    if (auto c = connection_.open("glintway watcher"); !c) return c;
    PulseConnection::Lock lock(connection_.loop());
    pa_context_set_subscribe_callback(connection_.context(), &PulseWatcher::on_event, this);
    if (auto* op = pa_context_subscribe(connection_.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
      pa_operation_unref(op);
    query();
    return {};
  }

  bool take_changed() override { return changed_.exchange(false); }

 private:
  void query() {
    if (auto* op = pa_context_get_server_info(connection_.context(), &PulseWatcher::on_info, this)) pa_operation_unref(op);
  }
  static void on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    static_cast<PulseWatcher*>(self)->query();
  }
  static void on_info(pa_context*, const pa_server_info* info, void* self) {
    auto* w = static_cast<PulseWatcher*>(self);
    const std::string sink = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
    std::lock_guard lock(w->mutex_);
    if (w->known_ && sink != w->sink_) w->changed_ = true;
    w->sink_ = sink;
    w->known_ = true;
  }

  PulseConnection connection_;
  std::mutex mutex_;
  std::string sink_;
  bool known_ = false;
  std::atomic<bool> changed_{false};
};

}  // namespace

IoResult<std::unique_ptr<AudioOutput>> open_audio_output() {
  auto out = std::make_unique<PulseOutput>();
  if (auto r = out->open(); !r) return std::unexpected(r.error());
  return std::unique_ptr<AudioOutput>(std::move(out));
}

IoResult<std::unique_ptr<DefaultOutputWatcher>> watch_default_output() {
  auto w = std::make_unique<PulseWatcher>();
  if (auto r = w->open(); !r) return std::unexpected(r.error());
  return std::unique_ptr<DefaultOutputWatcher>(std::move(w));
}

AudioThreadStart begin_audio_thread() { return {{}, std::nullopt}; }
void end_audio_thread() {}

}  // namespace glw
