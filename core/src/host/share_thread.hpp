#pragma once
// The tray's "share" thread: one share watched by the tray's own stop flag, then word back to
// the tray window that it ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/args.hpp"
#include "host/host_error.hpp"
#include "host/host_state.hpp"
#include "host/run_host.hpp"

namespace glw {

// The tray's share stop flag, apart from PROCESS_STOP (which no tray code reads): "Start
// sharing" clears it, "Stop sharing" and Quit raise it, and the share thread's run watches it.
extern std::atomic<std::uint8_t> SHARE_STOP;

// Tells the tray window that the share ended (WM_SHARE_ENDED, wParam 0, lParam 0); the tray
// icon's share_ended_poster() makes one. Its failure is not reported: the tray also learns of
// the end when it joins the thread.
using ShareEndedPoster = std::function<void()>;

// Body of the tray's "share" thread: runs the share on SHARE_STOP, posts the end to the tray
// window (even when the share could not start), lets go of its options, state and seams, and
// returns the share's result, which the tray takes when it joins the thread. The seams are
// those of a real share (default_host_seams() with the capture set).
HostResult share_thread_entry(HostOptions options, std::shared_ptr<HostState> state, ShareEndedPoster post_share_ended,
                              HostSeams seams);

}  // namespace glw
