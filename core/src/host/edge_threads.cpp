/*
 * Runs the share's three side threads: each body fills its module's context from the thread's Io
 * bundle, runs the module until it returns, and turns a module error into a HostError. Every
 * context points at the shared stop flag, which is how each loop learns the share is ending. The
 * audio thread also reports capture status into HostState, and the signal thread records direct
 * links there and parks on its Parker between deadlines.
 */
#include "host/edge_threads.hpp"

#include "host/audio_capture.hpp"
#include "host/landing_server.hpp"
#include "host/signal.hpp"
#include "platform/tcp_listener.hpp"

namespace glw {
namespace {

// NoDevice breaks out of the switch and falls through to the AudioNoDevice return below, which
// also covers any kind value outside the listed enumerators.
AudioStatus host_audio_status(const AudioCaptureStatus& status) {
  switch (status.kind) {
    case AudioCaptureStatus::Kind::All: return AudioAll{};
    case AudioCaptureStatus::Kind::AllExcept: return AudioAllExcept{status.program};
    case AudioCaptureStatus::Kind::NotRunning: return AudioNotRunning{status.program};
    case AudioCaptureStatus::Kind::NoDevice: break;
  }
  return AudioNoDevice{};
}

}  // namespace

HostResult audio_capture_thread(AudioCaptureIo io) {
  // The platform capture gets its own stop predicate over the shared flag, so it can notice a stop
  // while blocked inside the platform layer.
  auto platform = system_audio_capture([shared = io.shared] { return shared->stopping(); });
  AudioCaptureContext context;
  context.stop = &io.shared->stop;
  // Without a clock in the bundle, the context's clock is left as the context set it.
  if (io.clock != nullptr) context.clock = io.clock;
  context.ring = &io.audio;
  // These lambdas capture io by reference; that is valid because io lives on this frame until
  // run_audio_capture returns.
  context.unpark_sender = [&io] {
    if (io.sender != nullptr) io.sender->unpark();
  };
  context.set_status = [&io](const AudioCaptureStatus& status) { io.shared->state->set_audio_status(host_audio_status(status)); };
  auto ran = run_audio_capture(io.exclude, *platform, context);
  if (!ran) return std::unexpected(HostError{HostAudioError{ran.error().step, ran.error().error}});
  return {};
}

HostResult http_thread(HttpIo io) {
  LandingServerEnv env;
  env.stop = &io.shared->stop;
  auto served = serve_landing_page(io.listener, env);
  if (!served) return std::unexpected(HostError::context(served.error().context, served.error().error));
  return {};
}

HostResult signal_thread(SignalIo io) {
  SignalContext context;
  context.stop = &io.shared->stop;
  // With no clock in the bundle, the signal thread uses system_clock, and park_until reads the
  // same clock the context holds.
  Clock& clock = io.clock != nullptr ? *io.clock : system_clock();
  context.clock = &clock;
  context.socket = io.socket.get();
  context.stun_answers = &io.stun_answers;
  context.joins = &io.joins;
  context.cancel = &io.cancel;
  context.park_until = [&io, &clock](std::uint64_t deadline) {
    const std::uint64_t now = clock.now_us();
    // Rounds up to whole milliseconds so the wait never ends before the deadline: 1500 µs left
    // gives (1500 + 999) / 1000 = 2 ms. A deadline already passed, or no parker, returns at once.
    if (deadline > now && io.parker != nullptr)
      io.parker->park(std::chrono::milliseconds((deadline - now + 999) / 1000));
  };
  context.record_direct_link = [&io](const Invite& invite) { io.shared->state->record_direct_link(invite); };
  auto ran = run_signal(io.keys, context);
  if (!ran) return std::unexpected(HostError::context(ran.error().context, ran.error().error));
  return {};
}

}  // namespace glw
