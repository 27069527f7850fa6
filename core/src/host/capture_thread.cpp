/*
 * Runs the capture thread's setup and then its pipeline. It may first raise the thread's priority
 * and join the games scheduling task; failures there only log a warning. It then looks up the
 * requested monitor among the enumerated outputs and opens its capture source. From these it
 * builds the pipeline's options and device hooks, and starts and runs the pipeline. system_capture
 * fills a CaptureSystem with display-configuration lookups for native size and white level, plus
 * the given encoder opener; enumerate and open_capture keep their declared defaults.
 */
#include "host/capture_thread.hpp"

#include "base/log.hpp"
#include "platform/display_config.hpp"
#include "platform/threads.hpp"

namespace glw {

CaptureSystem system_capture(OpenCaptureEncoder open_encoder) {
  CaptureSystem system;
  // A name with no native mode yields nullopt; otherwise the mode's width and height are repacked
  // as a FrameSize.
  system.native_size = [](std::string_view name) -> std::optional<FrameSize> {
    const auto size = native_mode_size(name);
    if (!size) return std::nullopt;
    return FrameSize{size->width, size->height};
  };
  system.white_level = [](std::string_view name) { return query_sdr_white_level(name); };
  system.open_encoder = std::move(open_encoder);
  return system;
}

std::expected<void, std::string> run_capture_thread(HostShared& shared, Clock& clock, FrameOutlet& outlet,
                                                    const CaptureRequest& request, const CaptureSystem& system) {
  // When tests leave this false, no priority or scheduling call is made, and the destructor below
  // only leaves a task that was never joined.
  if (system.raise_priority) {
    if (auto raised = set_current_thread_priority(ThreadPriority::TimeCritical); !raised) {
      GLW_WARN("capture_encode priority: {}", raised.error().text);
    }
    if (auto joined = join_games_task(); !joined) GLW_WARN("capture_encode MMCSS: {}", joined.error().text);
  }
  // Leaves the scheduling task however the thread ends (nothing when it was never joined).
  struct LeaveGamesTask {
    ~LeaveGamesTask() { leave_games_task(); }
  } leave_games;
  auto outputs = system.enumerate();
  if (!outputs) return std::unexpected(outputs.error().text());
  // The request is an index into the enumeration: with two outputs, monitor 2 fails with
  // no_such_monitor(2, 2).
  if (request.monitor >= outputs->size()) {
    return std::unexpected(DeviceError::no_such_monitor(request.monitor, outputs->size()).text());
  }
  const OutputInfo monitor = (*outputs)[request.monitor];
  auto capture = system.open_capture(monitor);
  if (!capture) return std::unexpected(capture.error().text());

  CaptureOptions options;
  options.monitor_index = request.monitor;
  options.monitor_name = monitor.gdi_name;
  options.fps_cap = request.fps_cap;
  options.bitrate_kbps = request.bitrate_kbps;
  options.hdr = monitor.hdr;
  CaptureDevices devices;
  devices.open_encoder = system.open_encoder;
  const std::string name = monitor.gdi_name;
  // The lambdas copy the name but hold `system` by reference, which is safe because the pipeline
  // lives only inside this call; a hook `system` lacks stays empty in `devices`.
  if (system.native_size) devices.native_size = [&system, name] { return system.native_size(name); };
  if (system.white_level) devices.white_level = [&system, name] { return system.white_level(name); };

  CapturePipeline pipeline(shared, clock, outlet, std::move(options), std::move(devices), std::move(*capture));
  // A failed start returns its error without ever entering run.
  if (auto started = pipeline.start(); !started) return started;
  return pipeline.run();
}

}  // namespace glw
