#pragma once
// The viewer session's loop apart from what one attempt does: which target comes next, what
// the pages show between attempts, the automatic retry of the host-full page, and when the
// viewer ends. One attempt (open the GPU, join, find the host, watch) is handed in, so the
// loop is tested with a stand-in and an injected clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "viewer/records.hpp"

namespace glw {

inline constexpr std::uint64_t HOST_FULL_RETRY_US = 5'000'000;
inline constexpr std::uint64_t SESSION_WAIT_US = 100'000;

// How one attempt ended.
struct AttemptEnd {
  bool watched = false;     // the watch threads ran
  bool host_ended = false;  // the host said Bye
  std::optional<ViewerError> error;  // the first failure (the receiver's before the decoder's)
  // A GPU failure before any join: always the NVIDIA page.
  bool gpu_open_failed = false;
};

using AttemptRunner = std::function<AttemptEnd(const Invite& target, std::uint32_t bitrate_cap_kbps)>;

// The next step after draining the command queue.
struct CommandPlan {
  std::optional<Invite> next_target;
  std::uint32_t bitrate_cap_kbps = 0;
  bool leave = false;
  bool retry_cleared = false;
  std::optional<ViewerStatus> status;  // a status to show (ChangeLink)
};

// Applies queued commands in order: Connect and TryAgain choose the next target (the later
// wins), ChangeLink shows the connect form for the last target, Cancel does nothing, Leave
// ends at once. Any command clears a pending automatic retry.
CommandPlan plan_commands(const std::vector<ViewerCommand>& commands, const std::optional<Invite>& last_target,
                          std::uint32_t bitrate_cap_kbps);

// What follows an attempt that was not stopped: the page to show, or nothing for a rejoin.
std::optional<FailurePage> page_after_attempt(const AttemptEnd& end, const Invite& target,
                                              std::string_view service_host);

// Raises the stop flag when a Cancel or Leave waits in the queue: a command pushed while a new
// attempt cleared the flag is never lost. Attempts call it from their waits too.
void raise_stop_for_queued_commands(ViewerShared& shared);

struct SessionHooks {
  // Logs a failed attempt's error once ("{}" at error level) when the attempt did not already.
  std::function<void(const ViewerError&)> log_error;
};

// Runs until a Leave, the process stop flag at the start of a pass or while idle, or an attempt
// stopped with the leave flag or the process stop flag up.
void run_session_loop(ViewerShared& shared, Clock& clock, std::optional<Invite> first_target,
                      std::uint32_t bitrate_cap_kbps, const AttemptRunner& attempt, const SessionHooks& hooks = {});

}  // namespace glw
