#pragma once
// The render thread's body on the real window, presenter and GUI: the window on the chosen
// monitor (full screen unless windowed), the presenter on its adapter, the dark GUI, the
// settings file and GLW_SNAPSHOT, then the render loop until it ends.
#include <cstddef>
#include <memory>

#include "viewer/render_loop.hpp"

namespace glw {

// The render thread's place in the multimedia scheduler's "Games" task while it lives; a
// refusal is a warning.
class RenderGamesTask {
 public:
  RenderGamesTask();
  ~RenderGamesTask();
  RenderGamesTask(const RenderGamesTask&) = delete;
  RenderGamesTask& operator=(const RenderGamesTask&) = delete;
};

RenderResult run_render(const std::shared_ptr<ViewerShared>& shared, std::size_t monitor, bool windowed);

}  // namespace glw
