#pragma once
// The viewer's entry: picks the monitor, makes the run's shared record, starts the render thread,
// runs the session on the calling thread and joins the render thread when the session returns.
// The session and the render thread's body are handed in, so the run is tested with stand-ins.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/args.hpp"
#include "platform/outputs.hpp"
#include "viewer/log_hook.hpp"
#include "viewer/records.hpp"

namespace glw {

using ViewerResult = std::expected<void, ViewerError>;

// A named worker thread whose body's result goes to the joiner.
class ViewerThread {
 public:
  ViewerThread() = default;
  ViewerThread(ViewerThread&&) = default;
  ViewerThread& operator=(ViewerThread&&) = default;
  ~ViewerThread();
  bool joinable() const { return thread_.joinable(); }
  // Waits for the body and returns its result.
  ViewerResult join();

 private:
  friend std::expected<ViewerThread, ViewerError> spawn_viewer_thread(std::string name,
                                                                       std::function<ViewerResult()> body,
                                                                       const char* failure);
  std::thread thread_;
  std::shared_ptr<std::optional<ViewerResult>> result_;
};

// Starts a named thread; a failure gives Context with `failure` and the system error.
std::expected<ViewerThread, ViewerError> spawn_viewer_thread(std::string name, std::function<ViewerResult()> body,
                                                             const char* failure = CTX_SPAWNING_VIEWER_THREAD);

// The body of the receiver and decoder threads: an error is logged as it reads; in every case
// the watch's stop flag goes up when the body returns.
ViewerResult worker_thread_entry(const std::function<ViewerResult()>& body, StreamShared& stream,
                                 const LogHook& log = {});
// The body of audio render: an error is logged "{name} stopped: {error}".
ViewerResult audio_render_thread_entry(const std::function<ViewerResult()>& body, std::string_view name,
                                       const LogHook& log = {});

ViewerResult merge_thread_results(ViewerResult joined);

using SessionEntry = std::function<void(const std::shared_ptr<ViewerShared>&, const OutputInfo&, const ViewerOptions&)>;
using RenderEntry = std::function<ViewerResult(const std::shared_ptr<ViewerShared>&, std::size_t monitor, bool windowed)>;
using OutputSelector = std::function<std::expected<OutputInfo, DeviceError>(std::optional<std::size_t>)>;

struct ViewerEntries {
  SessionEntry session;
  RenderEntry render;
  OutputSelector select = select_output;
};

ViewerResult run_viewer(const ViewerOptions& options, const std::atomic<std::uint8_t>* process_stop,
                        const ViewerEntries& entries);

}  // namespace glw
