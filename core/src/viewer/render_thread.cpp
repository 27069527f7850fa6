/*
 * Builds the real render thread's surroundings and runs the render loop in them. RenderGamesTask
 * keeps the thread in the Games task for the whole of run_render. Next come the output, the
 * window, the presenter and the GUI, declared so that they are destroyed in reverse order. Any
 * failure before the loop starts returns a ViewerError.
 */
#include "viewer/render_thread.hpp"

#include "base/log.hpp"
#include "platform/outputs.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"
#include "platform/tray_desktop.hpp"
#include "texts/texts.hpp"
#include "viewer/app_render_window.hpp"

namespace glw {

const RenderThreadSystem& real_render_thread_system() {
  // A function-local static, built on the first call and shared by every later caller.
  static const RenderThreadSystem system{
      [] { return join_games_task(); },
      [] { leave_games_task(); },
      [](NativeWindow window) { set_window_dark_frame(window, true); },
  };
  return system;
}

RenderGamesTask::RenderGamesTask(const RenderThreadSystem& system) : system_(system) {
  auto joined = system_.join_games_task();
  joined_ = joined.has_value();
  // A refusal only warns, and joined_ records whether the destructor has a task to leave.
  if (!joined) GLW_WARN("render MMCSS: {}", joined.error().text);
}

RenderGamesTask::~RenderGamesTask() {
  if (joined_) system_.leave_games_task();
}

RenderResult run_render(const std::shared_ptr<ViewerShared>& shared, std::size_t monitor, bool windowed,
                        const RenderThreadSystem& system) {
  // Declared first, so that the task is left after the window is destroyed.
  const RenderGamesTask games_task(system);
  auto output = select_output(monitor);
  if (!output) return std::unexpected(ViewerError::from_device(std::move(output.error())));

  WindowPlacement placement;
  placement.kind = windowed ? WindowKind::Resizable : WindowKind::FullScreen;
  // The window takes the chosen output's rectangle in both the windowed and the full-screen kind.
  placement.rect = {output->rect.left, output->rect.top, output->rect.right, output->rect.bottom};
  auto app = create_app_window(placement, tr(TextId::AppName), true);
  if (!app) return std::unexpected(ViewerError::from_io(IoError::other(app.error().text())));
  AppRenderWindow window(std::move(*app));
  system.ask_dark_title_bar(window.window().native());

  // Declared after the window: the presenter and the GUI go first.
  auto presenter = create_video_presenter(window.window().native(), &*output);
  if (!presenter) return std::unexpected(ViewerError::from_device(std::move(presenter.error())));
  std::unique_ptr<WindowUi> ui = create_window_ui(true);

  std::optional<std::filesystem::path> snapshot;
  // An empty GLW_SNAPSHOT counts as unset, so no snapshots are written.
  if (auto path = env_var("GLW_SNAPSHOT"); path && !path->empty()) snapshot = std::filesystem::path(*path);

  RenderLoopParts parts{window, **presenter, *ui, *shared, system_clock(),
                        config_file_access(), snapshot};
  RenderLoop loop(std::move(parts));
  return loop.run();
}

}  // namespace glw
