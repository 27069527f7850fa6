/*
 * Runs the viewer with its real entries: the session goes through run_session with the system
 * seams, the render body through render_thread_entry, and a viewer error is returned as formatted
 * text.
 */
#include "viewer/viewer_mode.hpp"

#include "viewer/render_thread.hpp"
#include "viewer/session_attempt.hpp"
#include "viewer/viewer_run.hpp"

namespace glw {

std::expected<void, std::string> run_viewer_mode(const ViewerOptions& options, std::atomic<std::uint8_t>& stop) {
  ViewerEntries entries;
  entries.session = [](const std::shared_ptr<ViewerShared>& shared, const OutputInfo& output,
                       const ViewerOptions& opts) { run_session(shared, output, opts, system_session_seams()); };
  entries.render = [](const std::shared_ptr<ViewerShared>& shared, std::size_t monitor, bool windowed) {
    // Capturing by reference works because render_thread_entry calls the lambda within this call.
    return render_thread_entry([&] { return run_render(shared, monitor, windowed); }, *shared);
  };
  const auto result = run_viewer(options, &stop, entries);
  if (!result) return std::unexpected(fmt_viewer_error(result.error()));
  return {};
}

}  // namespace glw
