/*
 * Raises the process stop flag on a console event and, except for Interrupt and Terminate, holds
 * the handler until main marks its orderly end or the wait runs out.
 */
#include "app/console_ctrl.hpp"

#include <thread>

#include "app/process_flags.hpp"

namespace glw {
namespace {

// Set only by mark_orderly_end and read by the handler's wait.
std::atomic<bool> ORDERLY_END{false};

}  // namespace

bool handle_console_event(ConsoleEvent event, std::atomic<std::uint8_t>& stop, const std::atomic<bool>& ended,
                          std::chrono::milliseconds max_wait) {
  stop.store(1);
  if (event == ConsoleEvent::Interrupt || event == ConsoleEvent::Terminate) return true;
  // Checked every 10 ms, so the wait ends at most about 10 ms after `ended` is set.
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  while (!ended.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

bool on_console_ctrl(ConsoleEvent event) { return handle_console_event(event, PROCESS_STOP, ORDERLY_END, ORDERLY_END_WAIT); }

void mark_orderly_end() { ORDERLY_END.store(true); }

}  // namespace glw
