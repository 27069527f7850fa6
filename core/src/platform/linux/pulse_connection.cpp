/*
 * Opens a PulseAudio threaded main loop with a connected context, and keeps every wait for the
 * server bounded. wait_for sleeps on the loop's condition and is woken by the state callback, by
 * operation callbacks and by a 50 ms timer; it gives up when the stop check says so or when
 * ANSWER_LIMIT passes. finish and default_sink are built on wait_for, and all three expect the
 * caller to hold the loop's lock, as both open functions do. DefaultSinkWatch keeps its own
 * connection subscribed to server events. On each event it asks again for the default sink and
 * raises an atomic flag when the name differs from the last one seen. Errors come back as
 * WindowsError, carrying either PulseAudio's own number or E_FAIL.
 */
#include "platform/linux/pulse_connection.hpp"

#include <fmt/format.h>

#include <utility>

namespace glw::pulse {

namespace {

// Waits wake this often to look at the clock and the stop.
constexpr pa_usec_t TICK_US = 50'000;

}  // namespace

// The message takes the form "PulseAudio, <what>: <pa_strerror text>", and the code is the
// PulseAudio number unchanged, so callers can tell these apart from own_error's E_FAIL.
WindowsError pulse_error(std::string_view what, int err) {
  WindowsError e;
  e.code = err;
  e.message = fmt::format("PulseAudio, {}: {}", what, pa_strerror(err));
  return e;
}

WindowsError own_error(std::string message) {
  WindowsError e;
  e.code = static_cast<std::int32_t>(0x80004005u);  // E_FAIL
  e.message = std::move(message);
  return e;
}

// Every early return drops c, and its destructor frees only what was made so far. running_ is set
// only after the loop's thread has started, so the destructor never stops a loop that never ran.
WinResult<std::unique_ptr<Connection>> Connection::open(const char* name, StopCheck stopping) {
  auto c = std::unique_ptr<Connection>(new Connection());
  c->stopping_ = std::move(stopping);
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return std::unexpected(own_error("PulseAudio: no main loop"));
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), name);
  if (c->context_ == nullptr) return std::unexpected(own_error("PulseAudio: no context"));
  // The callback is set before the loop starts, so no state change can be missed; it does nothing
  // but wake waiters.
  pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
  if (pa_threaded_mainloop_start(c->loop_) < 0) return std::unexpected(own_error("PulseAudio: main loop did not start"));
  c->running_ = true;
  // The lock is declared after c, so on every return it is released before c's destructor stops
  // the loop. Connecting and waiting both run under it.
  LoopLock lock(c->loop_);
  // With NOAUTOSPAWN no server is started when none is running, and the wait below then ends with
  // a failed context rather than a new server.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(pulse_error("connecting", pa_context_errno(c->context_)));
  // The wait settles on READY, or on any state that is no longer good (FAILED or TERMINATED); the
  // check below tells these two cases apart.
  auto settled = c->wait_for("connecting", [&c] {
    const pa_context_state_t state = pa_context_get_state(c->context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return std::unexpected(settled.error());
  if (pa_context_get_state(c->context_) != PA_CONTEXT_READY)
    return std::unexpected(pulse_error("connecting", pa_context_errno(c->context_)));
  return c;
}

// The caller holds the lock. pa_threaded_mainloop_wait releases it while sleeping and takes it
// back on waking, so done() and the checks always run under the lock.
WinResult<void> Connection::wait_for(std::string_view what, const std::function<bool()>& done) {
  if (done()) return {};
  // The loop signals only on the server's news: a tick wakes the wait to look at the clock.
  pa_time_event* tick = pa_context_rttime_new(context_, pa_rtclock_now() + TICK_US, &Connection::on_tick, this);
  const auto give_up = std::chrono::steady_clock::now() + ANSWER_LIMIT;
  WinResult<void> result;
  // Each wake checks, in order, done, then the stop, then the clock. For example, a server that
  // never answers is woken every 50 ms by the tick, and the loop fails after about 40 wakes (2 s).
  while (!done()) {
    if (stopping_ && stopping_()) {
      result = std::unexpected(own_error(fmt::format("PulseAudio, {}: given up, the sound is stopping", what)));
      break;
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      result = std::unexpected(own_error(
          fmt::format("PulseAudio, {}: the server did not answer within {} s", what, ANSWER_LIMIT.count())));
      break;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer is freed on every exit path, under the caller's lock, so on_tick never runs again
  // with this frame gone.
  if (tick != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(tick);
  return result;
}

// Runs on the loop's thread. It re-arms itself 50 ms ahead, so it keeps firing until wait_for
// frees it.
void Connection::on_tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self) {
  auto* c = static_cast<Connection*>(self);
  pa_threaded_mainloop_signal(c->loop_, 0);
  pa_context_rttime_restart(c->context_, event, pa_rtclock_now() + TICK_US);
}

// The loop's thread is stopped first, so no callback runs while the context is disconnected and
// released.
Connection::~Connection() {
  if (running_) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

void Connection::on_state(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0); }

// A null operation counts as finished at once. Otherwise the wait ends when the state leaves
// RUNNING, which means DONE or CANCELLED.
WinResult<void> Connection::finish(pa_operation* op, std::string_view what) {
  if (op == nullptr) return {};
  auto done = wait_for(what, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  if (!done) pa_operation_cancel(op);  // its callback, which points into the caller's frame, never runs
  // The reference is dropped whether the wait succeeded or not.
  pa_operation_unref(op);
  return done;
}

// Answer lives on this frame, and the callback writes into it through data. finish cancels the
// operation when the wait fails, so no late answer lands here.
WinResult<std::string> Connection::default_sink() {
  struct Answer {
    Connection* self;
    std::string sink;
  } answer{this, {}};
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        // A null info, or a server with no default sink, leaves the name empty and still wakes the
        // waiter.
        if (info != nullptr && info->default_sink_name != nullptr) a->sink = info->default_sink_name;
        pa_threaded_mainloop_signal(a->self->loop_, 0);
      },
      &answer);
  if (op == nullptr) return std::unexpected(pulse_error("asking for the default sink", pa_context_errno(context_)));
  if (auto done = finish(op, "asking for the default sink"); !done) return std::unexpected(done.error());
  return answer.sink;
}

// The first default sink is read before subscribing, so the first server event compares against a
// real name instead of an empty one.
WinResult<std::unique_ptr<DefaultSinkWatch>> DefaultSinkWatch::open(const StopCheck& stopping) {
  auto connection = Connection::open("glintway output watcher", stopping);
  if (!connection) return std::unexpected(connection.error());
  auto w = std::unique_ptr<DefaultSinkWatch>(new DefaultSinkWatch(std::move(*connection)));
  LoopLock lock(w->connection_->loop());
  auto sink = w->connection_->default_sink();
  if (!sink) return std::unexpected(sink.error());
  w->sink_ = *sink;
  // The callback is set before the subscription, so no event arrives unhandled.
  pa_context_set_subscribe_callback(w->connection_->context(), &DefaultSinkWatch::on_event, w.get());
  // Only server-facility events are asked for, and the default sink is reported as a server
  // change. The subscribe operation is not awaited: it is dropped at once and the subscription
  // stays in place.
  pa_operation* op = pa_context_subscribe(w->connection_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
  if (op == nullptr) return std::unexpected(pulse_error("watching the server", pa_context_errno(w->connection_->context())));
  pa_operation_unref(op);
  return w;
}

DefaultSinkWatch::~DefaultSinkWatch() {
  {
    // Unhooking under the lock means no new event can start a server-info request aimed at this
    // watcher.
    LoopLock lock(connection_->loop());
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
  connection_.reset();  // stops the loop: an answer still on its way never reaches a freed watcher
}

// On the loop's thread: a server change may be a new default sink; ask which it is now.
void DefaultSinkWatch::on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* data) {
  // The subscription mask already limits events to the server facility; this check keeps any other
  // facility out.
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  // The answer comes later on the loop's thread; the operation is not awaited, only released.
  pa_operation* op = pa_context_get_server_info(context, &DefaultSinkWatch::on_server_info, data);
  if (op != nullptr) pa_operation_unref(op);
}

// changed_ stays true until take_changed swaps it back, so several changes between two reads count
// as one. Losing the default sink (empty name) counts as a change too.
void DefaultSinkWatch::on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* self = static_cast<DefaultSinkWatch*>(data);
  const std::string sink = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
  if (sink != self->sink_) {
    self->sink_ = sink;
    self->changed_.store(true);
  }
}

}  // namespace glw::pulse
