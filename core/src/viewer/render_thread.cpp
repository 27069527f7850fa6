#include "viewer/render_thread.hpp"

#include "app/settings.hpp"
#include "base/log.hpp"
#include "platform/outputs.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"
#include "platform/tray_desktop.hpp"
#include "texts/texts.hpp"
#include "viewer/app_render_window.hpp"

namespace glw {

RenderGamesTask::RenderGamesTask() {
  if (auto joined = join_games_task(); !joined) GLW_WARN("render MMCSS: {}", joined.error().text);
}

RenderGamesTask::~RenderGamesTask() { leave_games_task(); }

RenderResult run_render(const std::shared_ptr<ViewerShared>& shared, std::size_t monitor, bool windowed) {
  // Declared first, so that the task is left after the window is destroyed.
  const RenderGamesTask games_task;
  auto output = select_output(monitor);
  if (!output) return std::unexpected(ViewerError::from_device(std::move(output.error())));

  WindowPlacement placement;
  placement.kind = windowed ? WindowKind::Resizable : WindowKind::FullScreen;
  placement.rect = {output->rect.left, output->rect.top, output->rect.right, output->rect.bottom};
  auto app = create_app_window(placement, tr(TextId::AppName), true);
  if (!app) return std::unexpected(ViewerError::from_io(IoError::other(app.error().text())));
  AppRenderWindow window(std::move(*app));
  set_window_dark_frame(window.window().native(), true);  // failures ignored

  // Declared after the window: the presenter and the GUI go first.
  auto presenter = create_video_presenter(window.window().native(), &*output);
  if (!presenter) return std::unexpected(ViewerError::from_device(std::move(presenter.error())));
  std::unique_ptr<WindowUi> ui = create_window_ui(true);

  std::optional<std::filesystem::path> snapshot;
  if (auto path = env_var("GLW_SNAPSHOT"); path && !path->empty()) snapshot = std::filesystem::path(*path);

  RenderLoopParts parts{window, **presenter, *ui, *shared, system_clock(),
                        SettingsAccess{[] { return load_settings().settings; }, save_settings}, snapshot};
  RenderLoop loop(std::move(parts));
  return loop.run();
}

}  // namespace glw
