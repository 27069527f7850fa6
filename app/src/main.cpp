// glintway's entry point: the start-up steps, then the mode the command line asks for.
#include "app/entry.hpp"
#include "host/capture_encode.hpp"
#include "host/run_host.hpp"
#include "host/share_thread.hpp"
#include "tray/tray_app.hpp"
#include "viewer/viewer_mode.hpp"

namespace {

glw::ModeResult run_host_mode(const glw::HostOptions& options, std::atomic<std::uint8_t>& stop) {
  glw::HostSeams seams = glw::default_host_seams();
  seams.capture_encode = [](glw::CaptureEncodeIo io) { return glw::run_capture_encode(std::move(io)); };
  const auto result = glw::run_host(options, stop, std::make_shared<glw::HostState>(), seams);
  if (!result) return std::unexpected(glw::fmt_host_error(result.error()));
  return {};
}

// The tray app; each share runs on the "share" thread with the seams of the host mode.
glw::ModeResult run_tray_mode(const glw::Settings& settings, glw::SingleInstance& instance, bool console) {
  auto share = [console](const glw::HostOptions& options, std::shared_ptr<glw::HostState> state,
                         std::function<void()> post_ended) {
    glw::HostSeams seams = glw::default_host_seams();
    seams.capture_encode = [](glw::CaptureEncodeIo io) { return glw::run_capture_encode(std::move(io)); };
    // The whole link, token and all, only on a console the user asked for: a tray started by the
    // desktop has its standard error kept in the session's journal. The panel copies the link.
    if (!console) seams.console = nullptr;
    return glw::share_thread_entry(options, std::move(state), std::move(post_ended), std::move(seams));
  };
  const auto result = glw::run_tray_app(settings, instance, glw::SHARE_STOP, share);
  if (!result) return std::unexpected(glw::fmt_host_error(result.error()));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  glw::ModeRunners modes;
  modes.tray = run_tray_mode;
  modes.host = run_host_mode;
  modes.viewer = glw::run_viewer_mode;
  modes.viewer_opens_links = true;  // glw:// links open this program's viewer
  return glw::run_program(argc, argv, modes);
}
