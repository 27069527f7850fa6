// Sound capture on PulseAudio (also PipeWire's pulse server): the default sink's monitor,
// recorded on a threaded main loop in 5 ms fragments; the default sink's watcher is the one the
// viewer's sound output uses too. PulseAudio cannot leave one program out of a recording: that
// mode fails and the caller falls back to everything.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/audio_capture.hpp"
#include "platform/clock.hpp"
#include "platform/linux/pulse_connection.hpp"
#include "platform/processes.hpp"

namespace glw {
namespace {

using pulse::Connection;
using pulse::DefaultSinkWatch;
using pulse::LoopLock;
using pulse::own_error;
using pulse::pulse_error;

// Timestamps follow the stream's position from an anchor (now minus the reported latency), so
// that consecutive fragments are exactly their length apart. A loaded machine delivers sound
// late in bursts, which makes single measurements stray by tens of milliseconds; only a
// deviation that lasts re-anchors (sound lost at the server, clocks drifting apart), and then
// by the smallest deviation seen meanwhile, the one least spoiled by late delivery.
constexpr std::int64_t REANCHOR_US = 2000;
// A deviation beyond REANCHOR_US must last this long, in measured time, before the anchor moves.
constexpr std::uint64_t REANCHOR_AFTER_US = 200'000;
constexpr std::uint32_t FRAGMENT_BYTES = 960;  // 5 ms

// Built by open as a connected but corked record stream. start uncorks it. wait sleeps until the
// read callback flags data or the state callback flags failure. drain then reads and stamps
// everything pending on the caller's thread, under the loop lock. The callbacks run on the main
// loop's thread and only set flags under mutex_.
class PulseCapture final : public CaptureStream {
 public:
  static WinResult<std::unique_ptr<CaptureStream>> open(const StopCheck& stopping) {
    auto connection = Connection::open("glintway", stopping);
    if (!connection) return std::unexpected(connection.error());
    // Built with new because the constructor is private, which make_unique cannot reach.
    auto s = std::unique_ptr<PulseCapture>(new PulseCapture(std::move(*connection)));
    Connection& c = *s->connection_;
    LoopLock lock(c.loop());
    auto sink = c.default_sink();
    if (!sink) return std::unexpected(sink.error());
    // An empty name means the server has no default output.
    if (sink->empty()) return std::unexpected(own_error("PulseAudio: no default output"));
    const pa_sample_spec spec{PA_SAMPLE_S16LE, AUDIO_SAMPLE_RATE, static_cast<std::uint8_t>(AUDIO_CHANNELS)};
    s->stream_ = pa_stream_new(c.context(), "glintway loopback", &spec, nullptr);
    if (s->stream_ == nullptr) return std::unexpected(pulse_error("creating the stream", pa_context_errno(c.context())));
    pa_stream_set_state_callback(s->stream_, &PulseCapture::on_state, s.get());
    pa_stream_set_read_callback(s->stream_, &PulseCapture::on_read, s.get());
    pa_buffer_attr attr{};
    // A value of -1 leaves a field to the server; only fragsize matters for recording, and with
    // ADJUST_LATENCY it sets how much arrives per read callback.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = FRAGMENT_BYTES;
    // PulseAudio names each sink's monitor source after the sink, plus ".monitor".
    const std::string monitor = *sink + ".monitor";
    // START_CORKED holds data back until start. DONT_MOVE keeps the stream from being moved to
    // another device, so if its output goes away the stream fails and wait reports it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s->stream_, monitor.c_str(), &attr, flags) < 0)
      return std::unexpected(pulse_error("recording " + monitor, pa_context_errno(c.context())));
    // Settles on READY or on any bad state; the check after it tells the two apart.
    auto settled = c.wait_for("recording " + monitor, [&s] {
      const pa_stream_state_t state = pa_stream_get_state(s->stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(settled.error());
    if (pa_stream_get_state(s->stream_) != PA_STREAM_READY)
      return std::unexpected(pulse_error("recording " + monitor, pa_context_errno(c.context())));
    return std::unique_ptr<CaptureStream>(std::move(s));
  }

  ~PulseCapture() override { stop(); }

  WinResult<void> start() override {
    LoopLock lock(connection_->loop());
    // A cork value of 0 resumes the stream. The completion callback gets the loop as its user data
    // and only signals it.
    pa_operation* op = pa_stream_cork(stream_, 0, [](pa_stream*, int, void* loop) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, connection_->loop());
    if (op == nullptr) return std::unexpected(pulse_error("starting", pa_context_errno(connection_->context())));
    return connection_->finish(op, "starting");
  }

  // Returns true and clears the flag when data was announced, and false on timeout; a failure
  // takes precedence even over pending data.
  WinResult<bool> wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return readable_ || failed_; });
    if (failed_) return std::unexpected(own_error("PulseAudio: the recording ended (its output went away)"));
    return std::exchange(readable_, false);
  }

  WinResult<void> drain(CaptureSink& sink) override {
    LoopLock lock(connection_->loop());
    pa_usec_t latency = 0;
    int negative = 0;
    // An unknown or negative latency counts as zero, and the subtraction is kept from going below
    // zero.
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative != 0) latency = 0;
    const std::uint64_t now = now_us();
    // The time of the first pending frame; each fragment below moves it on by its own length.
    std::uint64_t measured = now > latency ? now - latency : 0;
    bool checked = false;  // the position is checked against the measurement once per drain
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return std::unexpected(pulse_error("reading", pa_context_errno(connection_->context())));
      if (bytes == 0) break;
      // Null data with a nonzero size is a hole; it is skipped, but its length still moves the
      // measurement on, and the next real data starts a new anchor.
      if (data == nullptr) {
        anchored_ = false;  // a hole: the position no longer tells the time
      } else {
        if (!anchored_) {
          anchored_ = true;
          anchor_us_ = measured;
          anchor_frames_ = 0;
          stray_since_us_ = 0;
        } else if (!checked) {
          check_position(measured);
        }
        checked = true;
        sink.captured({static_cast<const std::uint8_t*>(data), bytes},
                      anchor_us_ + anchor_frames_ * 1'000'000 / AUDIO_SAMPLE_RATE, false);
        anchor_frames_ += bytes / AUDIO_FRAME_BYTES;
      }
      measured += bytes / AUDIO_FRAME_BYTES * 1'000'000 / AUDIO_SAMPLE_RATE;
      // Each peeked fragment must be dropped before the next peek.
      pa_stream_drop(stream_);
    }
    return {};
  }

  // Calling it again does nothing, since stream_ is null after the first call. Callbacks are
  // detached before the disconnect so none reaches this object afterwards; the connection is
  // released only after the loop lock, which works on its loop, is gone.
  void stop() override {
    if (stream_ == nullptr) return;
    {
      LoopLock lock(connection_->loop());
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    connection_.reset();
  }

 private:
  explicit PulseCapture(std::unique_ptr<Connection> c) : connection_(std::move(c)) {}

  // Compares the position's time with a measurement; re-anchors after a lasting deviation.
  void check_position(std::uint64_t measured) {
    const std::uint64_t predicted = anchor_us_ + anchor_frames_ * 1'000'000 / AUDIO_SAMPLE_RATE;
    // The unsigned difference cast to signed gives a negative deviation when the measurement is
    // earlier. Example: predicted 1,050,000 and measured 1,053,000 give +3,000, beyond 2,000, so a
    // stray period starts.
    const std::int64_t deviation = static_cast<std::int64_t>(measured - predicted);
    if (deviation <= REANCHOR_US && deviation >= -REANCHOR_US) {
      stray_since_us_ = 0;
      return;
    }
    if (stray_since_us_ == 0) {
      stray_since_us_ = measured;
      smallest_deviation_ = deviation;
    } else if (std::llabs(deviation) < std::llabs(smallest_deviation_)) {
      smallest_deviation_ = deviation;
    }
    if (measured - stray_since_us_ < REANCHOR_AFTER_US) return;
    // After 200 ms of straying, the timeline jumps by the smallest deviation seen and counting
    // starts again from zero frames.
    anchor_us_ = predicted + static_cast<std::uint64_t>(smallest_deviation_);
    anchor_frames_ = 0;
    stray_since_us_ = 0;
  }

  // Any bad state ends every later wait with an error; the loop is signalled in every case so a
  // thread waiting on it sees the change.
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      std::lock_guard lock(self->mutex_);
      self->failed_ = true;
      self->cv_.notify_all();
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }
  // Only raises the flag; the data itself is read by drain on the caller's thread.
  static void on_read(pa_stream*, std::size_t, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    std::lock_guard lock(self->mutex_);
    self->readable_ = true;
    self->cv_.notify_all();
  }

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool readable_ = false;
  bool failed_ = false;
  bool anchored_ = false;
  std::uint64_t stray_since_us_ = 0;  // first measurement of a lasting deviation; 0: none
  // Meaningful only while stray_since_us_ is nonzero.
  std::int64_t smallest_deviation_ = 0;
  std::uint64_t anchor_us_ = 0;
  std::uint64_t anchor_frames_ = 0;
};

// The Windows-only steps (pro-audio task, COM, leaving the thread) have nothing to do here and
// succeed as no-ops.
class PulsePlatform final : public AudioCapturePlatform {
 public:
  explicit PulsePlatform(StopCheck stopping) : stopping_(std::move(stopping)) {}
  WinResult<void> join_pro_audio_task() override { return {}; }
  WinResult<void> init_com() override { return {}; }
  WinResult<std::unique_ptr<DefaultDeviceWatcher>> watch_default_device() override {
    auto watch = DefaultSinkWatch::open(stopping_);
    if (!watch) return std::unexpected(watch.error());
    return std::unique_ptr<DefaultDeviceWatcher>(std::move(*watch));
  }
  std::optional<std::uint32_t> find_process_root(std::string_view exe_name) override {
    const auto processes = list_processes();
    if (!processes) return std::nullopt;
    return glw::find_process_root(*processes, exe_name);
  }
  WinResult<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureMode mode) override {
    // Refused with E_NOTIMPL's code before PulseAudio is touched.
    if (mode.kind == CaptureMode::Kind::ExcludeProcessTree) {
      WindowsError e;
      e.code = static_cast<std::int32_t>(0x80004001u);  // E_NOTIMPL
      e.message = "PulseAudio cannot record everything but one program";
      return std::unexpected(e);
    }
    return PulseCapture::open(stopping_);
  }
  void leave_thread() override {}

 private:
  StopCheck stopping_;
};

}  // namespace

std::unique_ptr<AudioCapturePlatform> system_audio_capture(StopCheck stopping) {
  return std::make_unique<PulsePlatform>(std::move(stopping));
}

// Matches the refusal in open_capture_stream: one program can never be left out here.
bool audio_capture_leaves_programs_out() { return false; }

}  // namespace glw
