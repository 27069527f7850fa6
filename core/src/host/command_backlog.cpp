#include "host/command_backlog.hpp"

#include <algorithm>

namespace glw {
namespace {

const SocketAddr& viewer_of(const SenderCommand& command) {
  return std::visit([](const auto& what) -> const SocketAddr& { return what.address; }, command.what);
}

template <class Kind>
bool holds(const SenderCommand& command) {
  return std::holds_alternative<Kind>(command.what);
}

// The waiting command of this kind for this viewer (there is at most one of each but activations).
template <class Kind>
std::deque<SenderCommand>::iterator waiting_for(std::deque<SenderCommand>& waiting, const SocketAddr& address) {
  return std::find_if(waiting.begin(), waiting.end(),
                      [&](const SenderCommand& c) { return holds<Kind>(c) && viewer_of(c) == address; });
}

}  // namespace

bool CommandBacklog::sender_knows(const SocketAddr& address) const {
  return std::find(known_.begin(), known_.end(), address) != known_.end();
}

std::size_t CommandBacklog::farewells() const {
  return static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), [this](const SenderCommand& c) {
    return holds<SenderCommand::Remove>(c) && !sender_knows(viewer_of(c));
  }));
}

bool CommandBacklog::hand_over(RingProducer<SenderCommand>& ring, SenderCommand& command) {
  const bool adds = holds<SenderCommand::AddViewer>(command);
  const bool removes = holds<SenderCommand::Remove>(command);
  const SocketAddr address = adds || removes ? viewer_of(command) : SocketAddr{};
  if (auto back = ring.push(std::move(command))) {
    command = std::move(*back);
    return false;
  }
  if (adds && !sender_knows(address)) known_.push_back(address);
  if (removes) std::erase(known_, address);
  return true;
}

bool CommandBacklog::submit(RingProducer<SenderCommand>& ring, SenderCommand command) {
  if (!waiting_.empty()) {
    keep(std::move(command));
    return false;
  }
  if (hand_over(ring, command)) return false;
  waiting_.push_back(std::move(command));
  return true;
}

void CommandBacklog::flush(RingProducer<SenderCommand>& ring) {
  while (!waiting_.empty() && hand_over(ring, waiting_.front())) waiting_.pop_front();
}

// What waits for one viewer keeps the order in which the sender would have applied it; a new
// command changes that only where the outcome at the sender is the same:
// - a removal makes everything waiting for the viewer moot; it stays where an earlier removal
//   already waits (the target must be gone before anything behind it, say a newcomer in its
//   slot, is applied), and is dropped with the rest when the sender never heard of the viewer,
//   unless it says Bye: the sender must still send that, and finds no target to remove;
// - an add merges into the add that waits (there is at most one): it takes that add's place,
//   and when it starts the target over (another epoch or a reset), what waited behind that add
//   for the old target (its activation, a Pong about it) goes too;
// - an activation behind one that waits, with no add or removal between, changes nothing;
// - the newest Pong answers the newest Ping and goes to the back, where a lone one would.
void CommandBacklog::keep(SenderCommand command) {
  const SocketAddr address = viewer_of(command);
  const auto for_viewer = [&](const SenderCommand& c) { return viewer_of(c) == address; };
  const auto drop_behind = [&](std::deque<SenderCommand>::iterator at) {
    waiting_.erase(std::remove_if(at + 1, waiting_.end(), for_viewer), waiting_.end());
  };

  if (const auto* remove = std::get_if<SenderCommand::Remove>(&command.what)) {
    auto earlier = waiting_for<SenderCommand::Remove>(waiting_, address);
    if (earlier != waiting_.end()) {  // nothing for this viewer waits before an earlier removal
      auto& kept = std::get<SenderCommand::Remove>(earlier->what);
      if (!kept.bye) kept = *remove;
      drop_behind(earlier);
      return;
    }
    std::erase_if(waiting_, for_viewer);
    if (sender_knows(address) || (remove->bye && farewells() < MAX_VIEWERS)) waiting_.push_back(std::move(command));
    return;
  }

  if (const auto* add = std::get_if<SenderCommand::AddViewer>(&command.what)) {
    auto earlier = waiting_for<SenderCommand::AddViewer>(waiting_, address);
    if (earlier == waiting_.end()) {
      waiting_.push_back(std::move(command));
      return;
    }
    auto& kept = std::get<SenderCommand::AddViewer>(earlier->what);
    if (add->epoch != kept.epoch || add->reset) {
      kept = *add;
      kept.reset = true;
      drop_behind(earlier);
    } else {
      kept.fec = add->fec;
      kept.audio = add->audio;
    }
    return;
  }

  if (holds<SenderCommand::Activate>(command)) {
    auto last = std::find_if(waiting_.rbegin(), waiting_.rend(),
                             [&](const SenderCommand& c) { return for_viewer(c) && !holds<SenderCommand::Pong>(c); });
    if (last != waiting_.rend() && holds<SenderCommand::Activate>(*last)) return;
    waiting_.push_back(std::move(command));
    return;
  }

  auto earlier = waiting_for<SenderCommand::Pong>(waiting_, address);
  if (earlier != waiting_.end()) waiting_.erase(earlier);
  waiting_.push_back(std::move(command));
}

}  // namespace glw
