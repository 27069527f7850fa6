#pragma once
// What sound capture and sound output share on PulseAudio (also PipeWire's pulse server): a
// threaded main loop with a connected context, its lock, errors in the seams' Windows-error
// shape, and the one watcher of the default sink that both sides follow.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio_capture.hpp"
#include "platform/audio_output.hpp"
#include "platform/stop_check.hpp"

namespace glw::pulse {

// How long a wait for the server's answer may take. A server that is stopped (or hangs) would
// otherwise hold each attempt for libpulse's own 30 s.
inline constexpr std::chrono::seconds ANSWER_LIMIT{2};

// PulseAudio's error numbers are small positive values; the code field carries them as they are.
WindowsError pulse_error(std::string_view what, int err);
// A failure PulseAudio gave no number for (E_FAIL).
WindowsError own_error(std::string message);

// Holds the main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A threaded main loop with a context connected to the server. Every wait for the server
// ends within ANSWER_LIMIT, or as soon as `stopping` says so.
class Connection {
 public:
  static WinResult<std::unique_ptr<Connection>> open(const char* name, StopCheck stopping);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Waits (lock held) until `done` holds; `what` names the step in the error.
  WinResult<void> wait_for(std::string_view what, const std::function<bool()>& done);
  // Waits (lock held) for an operation to finish, then drops it (cancelled when the wait fails).
  WinResult<void> finish(pa_operation* op, std::string_view what);
  // The default sink's name, empty when there is none (lock held).
  WinResult<std::string> default_sink();

 private:
  Connection() = default;
  static void on_state(pa_context*, void* self);
  static void on_tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
  StopCheck stopping_;
};

// Raised when the server's default sink changes; read and cleared by the owner.
class DefaultSinkWatch final : public DefaultDeviceWatcher, public DefaultOutputWatcher {
 public:
  static WinResult<std::unique_ptr<DefaultSinkWatch>> open(const StopCheck& stopping);
  ~DefaultSinkWatch() override;
  bool take_changed() override { return changed_.exchange(false); }

 private:
  explicit DefaultSinkWatch(std::unique_ptr<Connection> c) : connection_(std::move(c)) {}
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* data);
  static void on_server_info(pa_context*, const pa_server_info* info, void* data);

  std::unique_ptr<Connection> connection_;
  std::string sink_;  // touched on the loop's thread, or under its lock
  std::atomic<bool> changed_{false};
};

}  // namespace glw::pulse
