#include "viewer/receiver_thread.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace glw {

ViewerResult run_receiver(LinkPort& link, ReceiverPorts ports, ReceiverSettings settings) {
  if (auto p = set_current_thread_priority(ThreadPriority::TimeCritical); !p)
    emit_log(ports.log, LogLevel::Warn, fmt::format("receiver priority: {}", p.error().text));
  auto stream = ports.stream;
  auto started = ReceiverCore::start(std::move(ports), std::move(settings), link.now());
  if (!started) return std::unexpected(std::move(started.error()));
  auto& core = **started;

  std::array<std::uint8_t, RECV_BUFFER_SIZE> buffer{};
  ReceiverEnd result;
  while (!stream->stopped()) {
    // What already waits in the socket is taken before the timers run (after a late wake-up, a
    // frame whose last datagrams are queued must not be given up for lateness), but only a
    // bounded batch: a socket kept full must not hide stop, silence, Pings and resends. It lasts at
    // most half the stream's jitter wait, so a frame that got a datagram in this batch is never
    // given up by the timers that follow it, and no more than RECEIVER_BATCH_US at low frame rates.
    std::optional<ReceiverEnd> end;
    const std::uint64_t batch_end = link.now() + std::min(core.reassembler().jitter_wait() / 2, RECEIVER_BATCH_US);
    for (std::size_t taken = 0; taken < RECV_BATCH_DATAGRAMS; ++taken) {
      const RecvOutcome got = link.recv(buffer);
      if (got.kind == RecvOutcome::Kind::Nothing) break;
      const std::uint64_t now = link.now();
      if ((end = core.on_datagram(got, now)) || now >= batch_end) break;
    }
    if (!end) end = core.on_tick(link.now());
    if (end) {
      result = std::move(*end);
      break;
    }
    link.wait_until(core.next_deadline(link.now()));
  }
  core.finish(result);
  return result;
}

}  // namespace glw
