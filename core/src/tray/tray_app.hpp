#pragma once
// The tray app on the real system: the notify icon, the panel, the settings window and a
// "share" thread that runs one share at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/args.hpp"
#include "app/settings.hpp"
#include "host/host_error.hpp"
#include "host/host_state.hpp"
#include "platform/single_instance.hpp"
#include "tray/tray_loop.hpp"

namespace glw {

// One share on the calling ("share") thread; it must end soon after the stop flag rises. The
// thread posts the end itself once it counts as finished: the post_ended it hands the runner
// (which share_thread_entry calls) does nothing.
using ShareRunner =
    std::function<HostResult(const HostOptions& options, std::shared_ptr<HostState> state, std::function<void()> post_ended)>;

// Starts `share` on a thread named "share".
std::expected<std::unique_ptr<ShareThread>, std::string> start_share_thread(ShareRunner share, HostOptions options,
                                                                           std::shared_ptr<HostState> state,
                                                                           std::function<void()> post_ended);

// Runs until Quit. The icon's creation failure is the only error.
HostResult run_tray_app(const Settings& settings, SingleInstance& instance, std::atomic<std::uint8_t>& share_stop,
                        ShareRunner share);

}  // namespace glw
