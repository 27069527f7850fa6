// The commands control keeps while the sender's ring is full: what a new command does to what
// already waits for the same viewer, so that the sender ends where it would have in order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_backlog.hpp"

namespace glw {
namespace {

SocketAddr at(int i) { return SocketAddr{IpAddr::v4(127, 0, 0, 1), static_cast<std::uint16_t>(42000 + i), 0}; }

SenderCommand add(int i, std::uint8_t epoch = 1, bool reset = false, bool fec = false) {
  return {SenderCommand::AddViewer{epoch, reset, fec, false, static_cast<std::uint64_t>(i), at(i)}};
}
SenderCommand activate(int i) { return {SenderCommand::Activate{at(i)}}; }
SenderCommand pong(int i, std::uint32_t time) { return {SenderCommand::Pong{time, 0, at(i)}}; }
SenderCommand remove(int i, bool bye = false) {
  return {SenderCommand::Remove{bye, bye ? BYE_UNSUPPORTED : ByeReason{0}, UnsupportedDetail{0}, at(i)}};
}

// One command as a short text: "A1r" add of viewer 1 with reset (f: with FEC, eN: epoch N),
// "V1" activate, "P1@t" Pong, "R1" / "R1b" remove without or with a Bye.
std::string text(const SenderCommand& c) {
  const auto viewer = [](const SocketAddr& a) { return a.port - 42000; };
  if (const auto* a = std::get_if<SenderCommand::AddViewer>(&c.what))
    return fmt::format("A{}{}{}{}", viewer(a->address), a->reset ? "r" : "", a->fec ? "f" : "",
                       a->epoch != 1 ? fmt::format("e{}", a->epoch) : "");
  if (const auto* v = std::get_if<SenderCommand::Activate>(&c.what)) return fmt::format("V{}", viewer(v->address));
  if (const auto* p = std::get_if<SenderCommand::Pong>(&c.what))
    return fmt::format("P{}@{}", viewer(p->address), p->ping_time);
  const auto& r = std::get<SenderCommand::Remove>(c.what);
  return fmt::format("R{}{}", viewer(r.address), r.bye ? "b" : "");
}

TEST(CommandBacklog, ANewCommandKeepsTheOrderOfWhatWaitsForItsViewer) {
  struct Case {
    const char* name;
    std::vector<SenderCommand> queued;  // after the ring filled up
    std::string waiting;
  } cases[] = {
      {"a later add of the same epoch takes the place of the waiting one",
       {add(1, 1, true), pong(1, 5), activate(1), add(1, 1, false, true)}, "A1rf P1@5 V1"},
      {"an add of another epoch starts over: the old activation and Pong go",
       {add(1, 1, true), pong(1, 5), activate(1), add(2), add(1, 2)}, "A1re2 A2"},
      {"an add with a reset starts over too", {add(1), activate(1), add(1, 1, true)}, "A1r"},
      {"an add for a viewer with no add waiting goes to the back", {activate(0), add(1), add(0, 2)}, "V0 A1 A0e2"},
      {"an activation behind a waiting one changes nothing", {activate(0), pong(0, 1), activate(0)}, "V0 P0@1"},
      {"an activation behind an add still counts", {activate(0), add(0, 2), activate(0)}, "V0 A0e2 V0"},
      {"the newest Pong goes to the back", {pong(1, 1), add(2), pong(1, 2)}, "A2 P1@2"},
      {"a viewer the sender never heard of leaves nothing", {add(1, 1, true), pong(1, 1), activate(1), remove(1)}, ""},
      {"one sent away with a Bye before the sender heard of it leaves only the Bye",
       {add(1, 1, true), pong(1, 1), add(2), activate(1), remove(1, true)}, "A2 R1b"},
      {"a newcomer behind that Bye comes after it", {add(1), remove(1, true), add(1, 2)}, "R1b A1e2"},
      {"a viewer the sender knows is removed behind what waits", {add(1), pong(0, 1), add(0, 2), remove(0)}, "A1 R0"},
      {"a second removal keeps the first one's place and its Bye",
       {remove(0, true), add(1), add(0, 1, true), activate(0), remove(0)}, "R0b A1"},
      {"a removal without a Bye waiting takes the later one's Bye", {remove(0), add(1), add(0, 1, true), remove(0, true)},
       "R0b A1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [producer, consumer] = ring_pair<SenderCommand>(2);
    CommandBacklog backlog;
    EXPECT_FALSE(backlog.submit(producer, add(0)));  // the sender hears of viewer 0
    EXPECT_FALSE(backlog.submit(producer, activate(0)));
    bool began = false;
    for (const auto& command : c.queued) began = backlog.submit(producer, command) || began;
    EXPECT_TRUE(began);
    std::vector<std::string> waiting;
    for (const auto& w : backlog.waiting()) waiting.push_back(text(w));
    EXPECT_EQ(fmt::format("{}", fmt::join(waiting, " ")), c.waiting);
  }
}

// Viewers sent away with a Bye before the sender heard of them, one after another from fresh
// ports while the ring stays full, cannot grow the list past one Bye per viewer slot.
TEST(CommandBacklog, ByesForViewersTheSenderNeverHeardOfStayBounded) {
  auto [producer, consumer] = ring_pair<SenderCommand>(1);
  CommandBacklog backlog;
  EXPECT_FALSE(backlog.submit(producer, add(0)));  // fills the ring
  for (int i = 1; i <= 100; ++i) {
    backlog.submit(producer, add(i));
    backlog.submit(producer, remove(i, true));
    EXPECT_LE(backlog.size(), MAX_VIEWERS) << i;
  }
  EXPECT_FALSE(backlog.empty());
  for (const auto& w : backlog.waiting()) EXPECT_TRUE(text(w).ends_with("b")) << text(w);
}

TEST(CommandBacklog, WhatWaitsFollowsInOrderAsTheRingEmpties) {
  auto [producer, consumer] = ring_pair<SenderCommand>(1);
  CommandBacklog backlog;
  EXPECT_FALSE(backlog.submit(producer, add(0)));
  EXPECT_TRUE(backlog.submit(producer, pong(0, 1)));
  EXPECT_FALSE(backlog.submit(producer, add(1)));
  std::vector<std::string> got;
  for (int turn = 0; turn < 4; ++turn) {
    while (auto c = consumer.pop()) got.push_back(text(*c));
    backlog.flush(producer);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A0", "P0@1", "A1"}));
  EXPECT_TRUE(backlog.empty());
}

}  // namespace
}  // namespace glw
