#pragma once
// What a console control event does: raise the stop flag. For a closing console, log-off
// and shutdown the system kills the process as soon as the handler returns, so the
// handler first waits (bounded) for main's orderly end: the Bye, the trace, the log.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/console.hpp"

namespace glw {

inline constexpr std::chrono::milliseconds ORDERLY_END_WAIT{4000};

// The handler installed by main (on PROCESS_STOP). Always true: handled.
bool on_console_ctrl(ConsoleEvent event);
// The same with its flags and bound given, for tests.
bool handle_console_event(ConsoleEvent event, std::atomic<std::uint8_t>& stop, const std::atomic<bool>& ended,
                          std::chrono::milliseconds max_wait);

// main calls this once its orderly end is complete (log flushed).
void mark_orderly_end();

}  // namespace glw
