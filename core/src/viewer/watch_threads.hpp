#pragma once
// The watch: a new StreamShared, the plane textures asked of the render thread, the decoder,
// audio render and receiver threads, the wait while they run, and the trace written after.
#include "viewer/session_attempt.hpp"

namespace glw {

inline constexpr std::uint64_t PLANE_REPLY_WAIT_US = 10'000'000;

AttemptEnd run_watch(WatchIo io);

}  // namespace glw
