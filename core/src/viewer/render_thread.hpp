#pragma once
// The render thread's body on the real window, presenter and GUI: the window on the chosen
// monitor (full screen unless windowed), the presenter on its adapter, the dark GUI, the
// settings file and GLW_SNAPSHOT, then the render loop until it ends.
#include <cstddef>
#include <functional>
#include <memory>

#include "base/io_error.hpp"
#include "platform/gui_surface.hpp"
#include "viewer/render_loop.hpp"

namespace glw {

// What the render thread asks of the system around its window, beside the window itself:
// tests put recorders in.
struct RenderThreadSystem {
  std::function<IoResult<void>()> join_games_task;
  std::function<void()> leave_games_task;
  std::function<void(NativeWindow)> ask_dark_title_bar;  // failures ignored
};
const RenderThreadSystem& real_render_thread_system();

// The render thread's place in the multimedia scheduler's "Games" task while it lives; a
// refusal is a warning.
class RenderGamesTask {
 public:
  explicit RenderGamesTask(const RenderThreadSystem& system = real_render_thread_system());
  ~RenderGamesTask();
  RenderGamesTask(const RenderGamesTask&) = delete;
  RenderGamesTask& operator=(const RenderGamesTask&) = delete;

 private:
  const RenderThreadSystem& system_;
  bool joined_ = false;
};

RenderResult run_render(const std::shared_ptr<ViewerShared>& shared, std::size_t monitor, bool windowed,
                        const RenderThreadSystem& system = real_render_thread_system());

}  // namespace glw
