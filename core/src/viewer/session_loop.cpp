/*
 * Drives the session from attempt to attempt. run_session_loop starts each target through
 * begin_attempt, runs the attempt, then shows a page or rejoins; between attempts it waits on
 * command_event in SESSION_WAIT_US slices and drains the queue through plan_commands. The stop
 * flag, the leave flag and the command queue are shared with the command side, and the stop flag
 * is cleared or raised only under command_mutex, so a Cancel or Leave is never lost. A host-full
 * page arms one timed retry, and any command clears it.
 */
#include "viewer/session_loop.hpp"

#include <chrono>

#include "proto/invite.hpp"

namespace glw {
namespace {

bool process_stopped(const ViewerShared& shared) {
  return shared.process_stop != nullptr && shared.process_stop->load(std::memory_order_acquire) != 0;
}

// True when a Cancel or Leave sits anywhere in the list.
bool holds_stop_command(const std::vector<ViewerCommand>& commands) {
  for (const auto& c : commands) {
    if (std::holds_alternative<CommandCancel>(c) || std::holds_alternative<CommandLeave>(c)) return true;
  }
  return false;
}

// Clears the stop flag for a new attempt without losing a Cancel or Leave that is queued
// already, or that lands while the flag is being cleared.
bool begin_attempt(ViewerShared& shared) {
  std::lock_guard lock(shared.command_mutex);
  // A raised leave flag ends the loop instead of starting the attempt. The stop flag is cleared
  // only when no Cancel or Leave waits, so a queued one still stops the attempt about to start.
  if (shared.leave.load(std::memory_order_acquire) != 0) return false;
  if (!holds_stop_command(shared.commands)) shared.stop.store(0, std::memory_order_release);
  return true;
}

}  // namespace

void raise_stop_for_queued_commands(ViewerShared& shared) {
  std::lock_guard lock(shared.command_mutex);
  if (holds_stop_command(shared.commands)) shared.stop.store(1, std::memory_order_release);
}

CommandPlan plan_commands(const std::vector<ViewerCommand>& commands, const std::optional<Invite>& last_target,
                          std::uint32_t bitrate_cap_kbps) {
  CommandPlan plan;
  plan.bitrate_cap_kbps = bitrate_cap_kbps;
  // Any command, even a lone Cancel, clears a pending retry; an empty list leaves it armed.
  plan.retry_cleared = !commands.empty();
  for (const auto& command : commands) {
    if (const auto* connect = std::get_if<CommandConnect>(&command)) {
      plan.next_target = connect->target;
      plan.bitrate_cap_kbps = connect->bitrate_cap_kbps;
      plan.status.reset();
    } else if (std::holds_alternative<CommandTryAgain>(command)) {
      // With no earlier target, TryAgain keeps whatever an earlier Connect in the same batch
      // chose.
      if (last_target) plan.next_target = last_target;
      plan.status.reset();
    } else if (std::holds_alternative<CommandChangeLink>(command)) {
      plan.next_target.reset();
      plan.status = StatusConnectForm{last_target};
    } else if (std::holds_alternative<CommandLeave>(command)) {
      plan.leave = true;
      // Commands after a Leave are not applied. A Cancel matches no branch and changes nothing in
      // the plan.
      return plan;
    }
  }
  return plan;
}

std::optional<FailurePage> page_after_attempt(const AttemptEnd& end, const Invite& target,
                                              std::string_view service_host) {
  // Checked in order: a host Bye during a watch shows the host-ended page even when an error was
  // also recorded; a watch that ended without error shows the stream-ended page; an attempt that
  // has no error and never watched shows nothing.
  if (end.watched && end.host_ended) return host_ended_page();
  if (!end.error) return end.watched ? std::optional(stream_ended_page()) : std::nullopt;
  if (end.gpu_open_failed) return gpu_open_failure_page(*end.error);
  return failure_page_for(*end.error, target.direct, service_host);
}

void run_session_loop(ViewerShared& shared, Clock& clock, std::optional<Invite> first_target,
                      std::uint32_t bitrate_cap_kbps, const AttemptRunner& attempt, const SessionHooks& hooks) {
  std::optional<Invite> next = std::move(first_target);
  std::optional<Invite> last;
  std::optional<std::uint64_t> retry_at;
  std::uint32_t cap = bitrate_cap_kbps;
  for (;;) {
    if (next) {
      if (process_stopped(shared)) return;
      if (!begin_attempt(shared)) return;
      // exchange empties next, so the command wait follows this pass unless a rejoin sets next
      // again.
      const Invite target = *std::exchange(next, std::nullopt);
      last = target;
      set_status(shared, StatusFinding{target});
      const AttemptEnd end = attempt(target, cap);
      // Commands queued during the attempt raise the stop flag now. A stopped attempt shows no
      // failure page; it ends the loop only for the process stop or leave, and otherwise returns
      // to the connect form for that target.
      raise_stop_for_queued_commands(shared);
      if (shared.stop.load(std::memory_order_acquire) != 0) {
        if (process_stopped(shared) || shared.leave.load(std::memory_order_acquire) != 0) return;
        set_status(shared, StatusConnectForm{target});
      } else {
        // A watch thread's error was logged by its entry already; a set-up error is logged here once.
        if (end.error && !end.watched && hooks.log_error) hooks.log_error(*end.error);
        if (auto page = page_after_attempt(end, target, RENDEZVOUS_WEB_HOST)) {
          // Armed from the injected clock, 5 s ahead: a page shown at 12,000,000 µs retries at
          // 17,000,000 µs unless a command clears it first.
          if (page->kind == FailurePageKind::HostFull) retry_at = clock.now_us() + HOST_FULL_RETRY_US;
          set_status(shared, StatusFailed{*page});
        } else if (end.error && end.error->kind == ViewerError::Kind::PlanesOutgrown) {
          // PlanesOutgrown has no page, so it reaches this branch, and the same target runs again
          // at once with the same cap.
          next = target;  // rejoin at once, no status change
          continue;
        }
      }
    }
    // The command wait.
    while (!next) {
      if (process_stopped(shared)) return;
      // Wakes on a command or after SESSION_WAIT_US, so the process stop and the retry deadline
      // are checked about every 100 ms.
      shared.command_event.wait_for(std::chrono::microseconds(SESSION_WAIT_US));
      const CommandPlan plan = plan_commands(take_commands(shared), last, cap);
      if (plan.leave) return;
      if (plan.retry_cleared) retry_at.reset();
      // The cap is carried over, so a Connect's cap stays for later TryAgains and for the
      // host-full retry.
      cap = plan.bitrate_cap_kbps;
      if (plan.status) set_status(shared, *plan.status);
      next = plan.next_target;
      // Fires only in a slice with no commands, since any command cleared retry_at above; it then
      // reruns the last target.
      if (retry_at && clock.now_us() >= *retry_at) {
        retry_at.reset();  // fires once
        next = last;
      }
    }
  }
}

}  // namespace glw
