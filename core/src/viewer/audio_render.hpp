#pragma once
// The "audio_render" thread's loop: takes packets off the audio ring into the audio core and
// feeds the output whenever it asks, following default-output changes and retrying a missing
// output every second (each attempt a second after the one before started, at once after one
// that took longer). The device, the watcher and the clock are handed in.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/ring.hpp"
#include "platform/audio_output.hpp"
#include "platform/clock.hpp"
#include "viewer/audio_core.hpp"
#include "viewer/log_hook.hpp"
#include "viewer/records.hpp"
#include "viewer/viewer_run.hpp"

namespace glw {

// `open` and `watch` are handed the watch's stop, which their waits for a device heed.
struct AudioRenderDeps {
  std::function<IoResult<std::unique_ptr<AudioOutput>>(const StopCheck&)> open;
  std::function<IoResult<std::unique_ptr<DefaultOutputWatcher>>(const StopCheck&)> watch;
  Clock* clock = &system_clock();
  LogHook log;
};

// The real device, watcher and clock.
AudioRenderDeps system_audio_deps();

ViewerResult run_audio_render(StreamShared& stream, RingConsumer<AudioSlot>& ring, AudioRenderDeps deps);

}  // namespace glw
