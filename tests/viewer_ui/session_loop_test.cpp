/*
 * Tests run_session_loop against a fake clock with a lambda standing in for each attempt, and also
 * tests plan_commands on its own. Commands reach the loop through push_command on the shared
 * state. The tests read the loop's status with read_status, waking on status_event. Attempt
 * lambdas record each target and cap, and often queue the next command themselves, so the loop
 * drains it right after they return. A loop running in a thread is ended with a queued Leave and
 * joined. Retry timing is driven by advancing the clock and setting command_event so the loop's
 * wait looks again.
 */
#include "viewer/session_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_clock.hpp"

namespace glw {
namespace {

using test::FakeClock;

// Distinct seeds give A and B distinct tokens.
ShareToken token(std::uint8_t seed) {
  ShareToken t;
  t.bytes.fill(seed);
  return t;
}

// A is the direct target the loops start with and the current target plan_commands is given. B is
// the room invite that Connect commands name.
const Invite A = Invite::direct_to(*parse_socket_addr("127.0.0.1:4000"), token(1));
const Invite B = Invite::room(token(2));

AttemptEnd failed(ViewerError e) {
  AttemptEnd end;
  end.error = std::move(e);
  return end;
}

struct Harness {
  std::atomic<std::uint8_t> process_stop{0};
  std::shared_ptr<ViewerShared> shared = new_viewer_shared(false, 100, &process_stop, StatusConnectForm{});
  FakeClock clock;
  std::vector<Invite> attempts;
  std::vector<std::uint32_t> caps;

  // Waits (bounded by events, not by a sleep that stands for logic) until the status matches.
  template <class Pred>
  bool wait_status(Pred pred) {
    // 200 waits of up to 50 ms bound each call at about 10 s. It returns false rather than
    // hanging, so the EXPECT can report it.
    for (int i = 0; i < 200; ++i) {
      if (pred(read_status(*shared))) return true;
      shared->status_event.wait_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST(SessionCommands, PlanTable) {
  struct Case {
    const char* name;
    std::vector<ViewerCommand> commands;
    std::optional<Invite> next;
    std::uint32_t cap;
    bool leave;
    bool connect_form;
  };
  // With current target A and cap 7: TryAgain retargets to A but keeps an earlier Connect's cap
  // (9000). ChangeLink only sets a status. Leave stops the plan, so the later TryAgain leaves B
  // and cap 1 in place.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, 7, false, false},
      {"connect", {CommandConnect{B, 9000}}, B, 9000, false, false},
      {"connect then try again: the later wins", {CommandConnect{B, 9000}, CommandTryAgain{}}, A, 9000, false, false},
      {"try again then connect", {CommandTryAgain{}, CommandConnect{B, 0}}, B, 0, false, false},
      {"change link", {CommandChangeLink{}}, std::nullopt, 7, false, true},
      {"cancel is ignored", {CommandCancel{}}, std::nullopt, 7, false, false},
      {"leave wins at once", {CommandConnect{B, 1}, CommandLeave{}, CommandTryAgain{}}, B, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandPlan plan = plan_commands(c.commands, A, 7);
    EXPECT_EQ(plan.next_target, c.next);
    EXPECT_EQ(plan.bitrate_cap_kbps, c.cap);
    EXPECT_EQ(plan.leave, c.leave);
    EXPECT_EQ(plan.status.has_value(), c.connect_form);
    // Any command, even the ignored Cancel, clears the pending retry.
    EXPECT_EQ(plan.retry_cleared, !c.commands.empty());
  }
}

TEST(SessionLoop, LaterOfConnectAndTryAgainWins) {
  Harness h;
  auto attempt = [&](const Invite& target, std::uint32_t cap) {
    h.attempts.push_back(target);
    h.caps.push_back(cap);
    if (h.attempts.size() == 1) {
      // Both commands are queued inside the first attempt, so the loop drains them together.
      // TryAgain comes later and targets A, while the Connect's 3000 cap remains.
      push_command(*h.shared, CommandConnect{B, 3000});
      push_command(*h.shared, CommandTryAgain{});
      return failed(ViewerError::no_path());
    }
    push_command(*h.shared, CommandLeave{});
    return AttemptEnd{};
  };
  // The starting cap 25'000 is replaced by the Connect's 3000 before the second attempt.
  run_session_loop(*h.shared, h.clock, A, 25'000, attempt);
  ASSERT_EQ(h.attempts.size(), 2u);
  EXPECT_EQ(h.attempts[1], A);
  EXPECT_EQ(h.caps[1], 3000u);  // the Connect's cap stays
}

TEST(SessionLoop, CancelWhileFindingGivesThePrefilledForm) {
  Harness h;
  auto attempt = [&](const Invite& target, std::uint32_t) {
    h.attempts.push_back(target);
    // While an attempt runs, the status is StatusFinding.
    EXPECT_TRUE(std::holds_alternative<StatusFinding>(read_status(*h.shared)));
    push_command(*h.shared, CommandCancel{});
    return AttemptEnd{};
  };
  std::thread loop([&] { run_session_loop(*h.shared, h.clock, B, 0, attempt); });
  // After the Cancel, no second attempt starts. The form comes back prefilled with target B.
  const bool form = h.wait_status([](const ViewerStatus& s) {
    const auto* f = std::get_if<StatusConnectForm>(&s);
    return f != nullptr && f->target == B;
  });
  push_command(*h.shared, CommandLeave{});
  loop.join();
  EXPECT_TRUE(form);
  EXPECT_EQ(h.attempts.size(), 1u);
}

TEST(SessionLoop, FailuresBecomePagesAndOutgrownPlanesRejoin) {
  struct Case {
    const char* name;
    AttemptEnd end;
    FailurePageKind page;
  };
  AttemptEnd bye;
  bye.watched = true;
  bye.host_ended = true;
  // Both the host's Bye and an error are set, and the page must follow the Bye.
  bye.error = ViewerError::host_silent();  // Bye wins over a thread's error
  AttemptEnd quiet_end;
  quiet_end.watched = true;
  const Case cases[] = {
      {"404", failed(ViewerError::no_such_share()), FailurePageKind::NotShared},
      {"host said bye", bye, FailurePageKind::HostStoppedSharing},
      {"stream ended", quiet_end, FailurePageKind::SomethingWentWrong},
      {"silent host", failed(ViewerError::host_silent()), FailurePageKind::HostStoppedResponding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    std::vector<std::string> logged;
    auto attempt = [&](const Invite& target, std::uint32_t) {
      h.attempts.push_back(target);
      // Outgrown planes are retried at once with the same target, not shown as a page.
      if (h.attempts.size() == 1) return failed(ViewerError::planes_outgrown());
      return c.end;
    };
    SessionHooks hooks{[&](const ViewerError& e) { logged.push_back(fmt_viewer_error(e)); }};
    std::thread loop([&] { run_session_loop(*h.shared, h.clock, A, 0, attempt, hooks); });
    const bool shown = h.wait_status([&](const ViewerStatus& s) {
      const auto* f = std::get_if<StatusFailed>(&s);
      return f != nullptr && f->page.kind == c.page;
    });
    push_command(*h.shared, CommandLeave{});
    loop.join();
    EXPECT_TRUE(shown);
    ASSERT_EQ(h.attempts.size(), 2u);  // the outgrown planes rejoined at once, same target
    EXPECT_EQ(h.attempts[1], A);
    // The outgrown-planes error is logged once. A case's own error adds a second entry unless
    // host_ended is set.
    EXPECT_EQ(logged.size(), c.end.error && !c.end.host_ended ? 2u : 1u);
  }
}

TEST(SessionLoop, HostFullRetriesOnceAfterFiveSeconds) {
  Harness h;
  auto attempt = [&](const Invite& target, std::uint32_t) {
    h.attempts.push_back(target);
    if (h.attempts.size() == 1) return failed(ViewerError::rejected(REJECT_FULL, 0, 2, {}));
    push_command(*h.shared, CommandLeave{});
    return AttemptEnd{};
  };
  std::thread loop([&] { run_session_loop(*h.shared, h.clock, A, 0, attempt); });
  ASSERT_TRUE(h.wait_status([](const ViewerStatus& s) { return std::holds_alternative<StatusFailed>(s); }));
  // Moving the clock alone does not wake the loop. Setting command_event makes it check the time
  // and retry A.
  h.clock.advance_us(HOST_FULL_RETRY_US);
  h.shared->command_event.set();
  loop.join();
  ASSERT_EQ(h.attempts.size(), 2u);
  EXPECT_EQ(h.attempts[1], A);
}

TEST(SessionLoop, AnyCommandClearsTheAutomaticRetry) {
  Harness h;
  auto attempt = [&](const Invite& target, std::uint32_t) {
    h.attempts.push_back(target);
    return failed(ViewerError::rejected(REJECT_FULL, 0, 2, {}));
  };
  std::thread loop([&] { run_session_loop(*h.shared, h.clock, A, 0, attempt); });
  ASSERT_TRUE(h.wait_status([](const ViewerStatus& s) { return std::holds_alternative<StatusFailed>(s); }));
  // ChangeLink arrives while the host-full retry is pending. It clears the retry and shows the
  // form for A.
  push_command(*h.shared, CommandChangeLink{});
  h.clock.advance_us(HOST_FULL_RETRY_US);
  const bool form = h.wait_status([](const ViewerStatus& s) {
    const auto* f = std::get_if<StatusConnectForm>(&s);
    return f != nullptr && f->target == A;
  });
  // Several turns of the command wait pass with the retry time long gone.
  for (int i = 0; i < 3; ++i) h.shared->command_event.set();
  push_command(*h.shared, CommandLeave{});
  loop.join();
  EXPECT_TRUE(form);
  EXPECT_EQ(h.attempts.size(), 1u);
}

TEST(SessionLoop, StopCommandsQueuedBeforeAnAttemptAreNeverLost) {
  {
    Harness h;  // a Leave that arrived between the drain and the attempt's start
    // A Leave queued before the loop begins ends it with no attempt at all.
    push_command(*h.shared, CommandLeave{});
    run_session_loop(*h.shared, h.clock, A, 0, [&](const Invite& t, std::uint32_t) {
      h.attempts.push_back(t);
      return AttemptEnd{};
    });
    EXPECT_TRUE(h.attempts.empty());
  }
  {
    Harness h;  // a Cancel there: the attempt starts stopped and the form comes back
    // The Cancel does not skip the attempt. The attempt runs with shared->stop already raised,
    // then the form returns.
    push_command(*h.shared, CommandCancel{});
    bool stopped_inside = false;
    std::thread loop([&] {
      run_session_loop(*h.shared, h.clock, A, 0, [&](const Invite& t, std::uint32_t) {
        h.attempts.push_back(t);
        stopped_inside = h.shared->stop.load() != 0;
        return AttemptEnd{};
      });
    });
    const bool form = h.wait_status([](const ViewerStatus& s) {
      const auto* f = std::get_if<StatusConnectForm>(&s);
      return f != nullptr && f->target == A;
    });
    push_command(*h.shared, CommandLeave{});
    loop.join();
    EXPECT_TRUE(stopped_inside);
    EXPECT_TRUE(form);
  }
}

TEST(SessionLoop, ProcessStopEndsIdleAndBeforeAnAttempt) {
  Harness h;
  // With the process stop set, a loop with target A returns without an attempt. The loop with no
  // target also returns, rather than waiting for commands.
  h.process_stop = 1;
  run_session_loop(*h.shared, h.clock, A, 0, [&](const Invite& t, std::uint32_t) {
    h.attempts.push_back(t);
    return AttemptEnd{};
  });
  run_session_loop(*h.shared, h.clock, std::nullopt, 0, [&](const Invite& t, std::uint32_t) {
    h.attempts.push_back(t);
    return AttemptEnd{};
  });
  EXPECT_TRUE(h.attempts.empty());
}

}  // namespace
}  // namespace glw
