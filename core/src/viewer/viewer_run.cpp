/*
 * Runs the viewer around two threads. run_viewer starts the render thread, runs the session on the
 * caller's thread, then raises stop and session_ended and sets the status event before joining the
 * render thread. Each spawned thread writes its body's result into a shared optional, which join
 * reads once the thread has ended. The worker and audio entries wrap a body so its error is
 * logged, and the worker entry also raises the stream's stop flag.
 */
#include "viewer/viewer_run.hpp"

#include "platform/thread_start.hpp"
#include "platform/threads.hpp"
#include "viewer/log_hook.hpp"

namespace glw {

ViewerThread::~ViewerThread() {
  // Joining here keeps a joinable std::thread from being destroyed, which would call
  // std::terminate.
  if (thread_.joinable()) thread_.join();
}

ViewerResult ViewerThread::join() {
  if (!thread_.joinable()) return std::unexpected(ViewerError::message("the thread was never started"));
  thread_.join();
  // If no result was stored, the join reports success.
  return merge_thread_results(result_ && result_->has_value() ? **result_ : ViewerResult{});
}

std::expected<ViewerThread, ViewerError> spawn_viewer_thread(std::string name, std::function<ViewerResult()> body,
                                                             const char* failure) {
  ViewerThread t;
  t.result_ = std::make_shared<std::optional<ViewerResult>>();
  // The result slot is shared, so the body can still write it after the ViewerThread has been
  // moved out of this function.
  auto started = start_thread([name = std::move(name), body = std::move(body), out = t.result_] {
    set_current_thread_name(name);
    *out = body();
  });
  if (!started) return std::unexpected(ViewerError::context(failure, std::move(started.error())));
  t.thread_ = std::move(*started);
  return t;
}

ViewerResult worker_thread_entry(const std::function<ViewerResult()>& body, StreamShared& stream, const LogHook& log) {
  auto result = body();
  if (!result) emit_log(log, LogLevel::Error, fmt_viewer_error(result.error()));
  // Raised on success too, so anything watching the stream sees the stop whichever worker ends
  // first.
  stream.raise_stop();
  return result;
}

ViewerResult audio_render_thread_entry(const std::function<ViewerResult()>& body, std::string_view name,
                                       const LogHook& log) {
  auto result = body();
  if (!result) emit_log(log, LogLevel::Error, fmt::format("{} stopped: {}", name, fmt_viewer_error(result.error())));
  return result;
}

ViewerResult merge_thread_results(ViewerResult joined) { return joined; }

ViewerResult run_viewer(const ViewerOptions& options, const std::atomic<std::uint8_t>* process_stop,
                        const ViewerEntries& entries) {
  auto output = entries.select(options.monitor);
  if (!output) return std::unexpected(ViewerError::from_device(std::move(output.error())));

  // With a target in the options the run starts by finding that host; otherwise it starts at the
  // connect form.
  ViewerStatus first = options.target ? ViewerStatus{StatusFinding{*options.target}} : ViewerStatus{StatusConnectForm{}};
  auto shared = new_viewer_shared(options.mute, options.volume, process_stop, std::move(first));

  const std::size_t monitor = output->index;
  auto render = spawn_viewer_thread(
      "render", [shared, monitor, windowed = options.windowed, &entries] { return entries.render(shared, monitor, windowed); },
      CTX_SPAWNING_RENDER_THREAD);
  if (!render) return std::unexpected(std::move(render.error()));

  entries.session(shared, *output, options);

  // These release stores are made before the event is set, so the render thread, once woken, sees
  // both flags.
  shared->stop.store(1, std::memory_order_release);
  shared->session_ended.store(1, std::memory_order_release);
  shared->status_event.set();
  return render->join();
}

}  // namespace glw
