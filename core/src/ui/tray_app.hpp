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

namespace glw {

// One share on the calling ("share") thread; it must end soon after the stop flag rises and
// call post_ended when it returns (share_thread_entry does both).
using ShareRunner =
    std::function<HostResult(const HostOptions& options, std::shared_ptr<HostState> state, std::function<void()> post_ended)>;

// Runs until Quit. The icon's creation failure is the only error.
HostResult run_tray_app(const Settings& settings, SingleInstance& instance, std::atomic<std::uint8_t>& share_stop,
                        ShareRunner share);

}  // namespace glw
