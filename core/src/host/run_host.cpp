/*
 * Runs one share on the calling thread. It draws a token that is not all zeros, binds the UDP
 * socket, publishes the invite, fills the send-buffer rings and builds the Sender. It then starts
 * the sender, the optional audio_capture and http threads, capture_encode, the optional signal
 * thread and control, in that order. Send buffers circulate from the free ring to capture_encode,
 * through the frame ring to the sender, and back to the free ring. Each main thread raises the
 * shared stop flag when it ends, so run_host joins them, cuts short and joins the side threads,
 * writes the trace and reports the first failed main thread.
 */
#include "host/run_host.hpp"

#include <algorithm>
#include <cerrno>

#include "app/log.hpp"
#include "base/log.hpp"
#include "crypto/keys.hpp"
#include "host/control.hpp"
#include "host/edge_threads.hpp"
#include "platform/adapters.hpp"
#include "platform/random.hpp"
#include "platform/system.hpp"
#include "platform/thread_start.hpp"
#include "platform/threads.hpp"
#include "platform/udp.hpp"
#include "proto/token_text.hpp"

namespace glw {
namespace {

// Winsock reports a port already in use with this code rather than EADDRINUSE, so both are
// checked.
constexpr int WSAEADDRINUSE_CODE = 10048;

bool address_in_use(const IoError& error) { return error.code == EADDRINUSE || error.code == WSAEADDRINUSE_CODE; }

// The name is copied into the lambda because the string_view may not outlive the call; the new
// thread names itself before it runs the body.
IoResult<std::thread> spawn_std_thread(std::string_view name, std::function<void()> body) {
  return start_thread([n = std::string(name), b = std::move(body)] {
    set_current_thread_name(n);
    b();
  });
}

// The threads one run has started, joined in a fixed order whatever happens.
struct StartedThreads {
  std::thread sender, capture_encode, control;
  std::thread audio_capture, http, signal;
  // Each slot is written only by its own thread, through finish_main_thread, and read by run_host
  // after the joins.
  HostResult sender_result, capture_result, control_result;

  // A thread that was never started, or was already joined, is not joinable and is skipped, so
  // this can run more than once.
  void join_main() {
    for (std::thread* t : {&capture_encode, &control, &sender})
      if (t->joinable()) t->join();
  }
  // The signal thread's long poll is cut short first, then it is woken from its park.
  void join_side(const CancelHandle& cancel, Parker& signal_parker) {
    // Cancelling first ends a long poll the signal thread may be blocked in; unparking then wakes
    // it if it was parked instead.
    cancel_http(cancel);
    if (signal.joinable()) signal_parker.unpark();
    for (std::thread* t : {&audio_capture, &http, &signal})
      if (t->joinable()) t->join();
  }
};

// A main thread's end: its error is logged here, and the stop flag goes up whatever happened.
void finish_main_thread(HostShared& shared, HostResult& slot, HostResult result) {
  // Logged here because run_host returns only the first failure, and any later one would otherwise
  // go unseen.
  if (!result) GLW_ERROR("{}", fmt_host_error(result.error()));
  slot = std::move(result);
  // Stop is raised on every end, success included, so the other threads can see one main thread's
  // end through the shared flag.
  shared.raise_stop();
}

// A side thread's end: a failure is logged and the share goes on without it.
void finish_side_thread(std::string_view name, const HostResult& result) {
  if (!result) GLW_ERROR("{} stopped: {}", name, fmt_host_error(result.error()));
}

}  // namespace

// Only the first occurrence of the token's hex form is replaced; text that lacks it comes back
// unchanged.
std::string redacted_invite(const Invite& invite) {
  std::string text = format_invite(invite);
  const std::string hex = token_to_hex(invite.token);
  if (const auto at = text.find(hex); at != std::string::npos) text.replace(at, hex.size(), "<token>");
  return text;
}

// The clock and randomness keep HostSeams' system defaults, and listen_landing stays empty, so
// run_host falls back to listen_tcp.
HostSeams default_host_seams() {
  HostSeams seams;
  seams.invite_ipv4 = [] { return pick_invite_ipv4(); };
  seams.spawn = spawn_std_thread;
  seams.audio_capture = audio_capture_thread;
  seams.http = http_thread;
  seams.signal = signal_thread;
  // Through the log's console copy: a console nobody reads must not hold up the share.
  seams.console = [](std::string_view line) { write_console_line(std::string(line) + "\n"); };
  return seams;
}

HostResult run_host(const HostOptions& options, std::atomic<std::uint8_t>& stop, std::shared_ptr<HostState> state,
                    const HostSeams& seams) {
  Clock& clock = *seams.clock;
  state->reset();

  ShareToken token;
  // Draws again while every byte is zero; a failed draw ends the share before anything is bound.
  do {
    if (auto drawn = seams.random->fill(token.bytes); !drawn) return std::unexpected(HostError{HostNoRandomness{drawn.error()}});
  } while (std::all_of(token.bytes.begin(), token.bytes.end(), [](std::uint8_t b) { return b == 0; }));

  // With a bind address the socket is bound exactly there; without one it is dual-stack on the
  // requested port.
  IoResult<UdpSocket> bound = options.bind
      ? bind_udp(SocketAddr{*options.bind, options.port, 0}, HOST_SOCKET_BUFFER, HOST_SOCKET_BUFFER)
      : bind_dual_stack_udp(options.port, HOST_SOCKET_BUFFER, HOST_SOCKET_BUFFER);
  // Only the unbound case falls back, and port 0 lets the system choose; a busy explicit bind
  // address fails instead.
  if (!bound && !options.bind && address_in_use(bound.error())) {
    GLW_WARN("UDP port {} is in use; taking another", options.port);
    bound = bind_dual_stack_udp(0, HOST_SOCKET_BUFFER, HOST_SOCKET_BUFFER);
  }
  if (!bound) return std::unexpected(HostError::context("binding the UDP socket", bound.error()));
  auto socket = std::make_shared<UdpSocket>(std::move(*bound));
  const auto local = socket->local_addr();
  if (!local) return std::unexpected(HostError::context("local_addr", local.error()));
  // The port comes from local_addr, so after the fallback it is the one the system chose.
  state->set_bound_port(local->port);

  Invite invite = Invite::room(token);
  std::optional<SocketAddr> direct;  // where the landing page is served
  // Without a bind address the invite names a room, and a direct link is recorded only when an
  // IPv4 address was picked. With one, the invite itself points at the bound address, and an
  // unspecified address gives no landing page.
  if (!options.bind) {
    if (auto ip = seams.invite_ipv4 ? seams.invite_ipv4() : std::nullopt) {
      direct = SocketAddr{*ip, local->port, 0};
      state->record_direct_link(Invite::direct_to(*direct, token));
    }
  } else {
    invite = Invite::direct_to(canonical_addr(*local), token);
    if (local->ip.is_unspecified())
      GLW_WARN("listening on every address; give viewers a link with this machine's IP");
    else
      direct = canonical_addr(*local);
  }
  // The log file must never hold the token: it gets the link without it, the console the whole link.
  GLW_INFO("invite link: {}", redacted_invite(invite));
  if (seams.console) seams.console("invite link: " + format_invite(invite));
  state->set_current_invite(invite);

  const RoomKeys keys = derive_room_keys(token);
  // The FEC percent is clamped to MAX_FEC_PERCENT before any thread sees it.
  auto shared = std::make_shared<HostShared>(stop, state, std::min(options.fec_percent, MAX_FEC_PERCENT));

  auto [free_producer, free_consumer] = ring_pair<SendBuffer>(SEND_BUFFER_COUNT);
  auto [frame_producer, frame_consumer] = ring_pair<PacketizedFrame>(SEND_BUFFER_COUNT);
  // The free ring starts with all SEND_BUFFER_COUNT buffers; a truthy push result means the ring
  // refused one.
  for (std::size_t i = 0; i < SEND_BUFFER_COUNT; ++i) {
    auto buffer = SendBuffer::make();
    if (!buffer) return std::unexpected(HostError::context("allocating the send buffers", IoError::out_of_memory()));
    if (free_producer.push(std::move(*buffer)))
      return std::unexpected(HostError::message("send buffer ring too small"));
  }
  auto [command_producer, command_consumer] = ring_pair<SenderCommand>(64);
  auto [audio_producer, audio_consumer] = ring_pair<AudioPacket>(32);

  Parker sender_parker;
  Parker signal_parker;
  const CancelHandle cancel = new_cancel_handle();
  StartedThreads threads;
  // Two ports over the one socket: one for the sender thread and one for control.
  auto sender_port = std::shared_ptr<HostPort>(socket_port(socket));
  auto control_port = std::shared_ptr<HostPort>(socket_port(socket));
  // Made here with the send buffers, so that a share without the memory starts no thread.
  std::shared_ptr<Sender> sender_logic = Sender::create(*sender_port, keys, shared, clock);
  if (!sender_logic)
    return std::unexpected(HostError::context("allocating the sealed frame buffer", IoError::out_of_memory()));

  // A thread that cannot start ends the share; the ones already running are stopped and joined.
  auto spawn_failed = [&](const IoError& error) -> HostResult {
    shared->raise_stop();
    sender_parker.unpark();
    threads.join_main();
    threads.join_side(cancel, signal_parker);
    return std::unexpected(HostError::context("spawning a host thread", error));
  };

  // The [&] capture reaches threads, sender_parker and clock on this frame, which outlive the
  // thread because run_host joins before returning. The rings sit behind a shared_ptr so the
  // lambda stays copyable for std::function, and they are moved into run_sender once.
  auto sender = seams.spawn("sender", [&, shared, sender_port, sender_logic,
                                       rings = std::make_shared<SenderRings>(SenderRings{
                                           std::move(frame_consumer), std::move(free_producer),
                                           std::move(command_consumer), std::move(audio_consumer)})]() mutable {
    run_sender(*sender_logic, shared, std::move(*rings), sender_parker);
    // The sender reports no error of its own, but its end still raises stop.
    finish_main_thread(*shared, threads.sender_result, {});
  });
  if (!sender) return spawn_failed(sender.error());
  threads.sender = std::move(*sender);

  if (!options.audio) {
    GLW_INFO("audio: off");
  } else if (seams.audio_capture) {
    auto io = std::make_shared<AudioCaptureIo>(
        AudioCaptureIo{shared, options.audio_exclude, std::move(audio_producer), &sender_parker, &clock});
    auto started = seams.spawn("audio_capture", [&seams, io] { finish_side_thread("audio_capture", seams.audio_capture(std::move(*io))); });
    if (!started) return spawn_failed(started.error());
    threads.audio_capture = std::move(*started);
  }
  audio_producer.reset();  // without a sound thread the sender sees an empty ring

  if (direct && seams.http) {
    // Bound here, not on the thread: a share whose page cannot be served goes on without it.
    auto listener = seams.listen_landing ? seams.listen_landing(*direct) : listen_tcp(*direct);
    if (!listener) {
      GLW_WARN("no landing page on tcp {}: {}", *direct, listener.error().text);
    } else {
      auto io = std::make_shared<HttpIo>(HttpIo{shared, *direct, std::move(*listener)});
      auto started = seams.spawn("http", [&seams, io] { finish_side_thread("http", seams.http(std::move(*io))); });
      if (!started) return spawn_failed(started.error());
      threads.http = std::move(*started);
    }
  }

  CaptureEncodeIo capture_io{shared,
                             options.monitor,
                             options.fps,
                             options.bitrate_kbps == 0u ? std::nullopt : options.bitrate_kbps,  // 0 means automatic
                             std::move(free_consumer),
                             std::move(frame_producer),
                             &sender_parker,
                             &clock};
  auto capture = seams.spawn("capture_encode", [&, shared, io = std::make_shared<CaptureEncodeIo>(std::move(capture_io))]() mutable {
    // Without a capture_encode seam the thread ends at once with an error, which raises stop and
    // so ends the whole share.
    HostResult result = seams.capture_encode ? seams.capture_encode(std::move(*io))
                                             : HostResult(std::unexpected(HostError::message("no capture in this build")));
    finish_main_thread(*shared, threads.capture_result, std::move(result));
  });
  if (!capture) return spawn_failed(capture.error());
  threads.capture_encode = std::move(*capture);

  auto [stun_producer, stun_consumer] = ring_pair<StunAnswer>(16);
  auto [join_producer, join_consumer] = ring_pair<WorkerJoin>(16);
  ControlLinks links{std::move(command_producer), &sender_parker, std::nullopt, std::nullopt, nullptr};
  // The signal thread exists only without a bind address; otherwise control gets no STUN ring, no
  // join ring and no signal parker.
  if (!options.bind && seams.signal) {
    auto io = std::make_shared<SignalIo>(SignalIo{shared, socket, keys, std::move(stun_consumer), std::move(join_producer),
                                                  cancel, &signal_parker, &clock});
    auto started = seams.spawn("signal", [&seams, io] { finish_side_thread("signal", seams.signal(std::move(*io))); });
    if (!started) return spawn_failed(started.error());
    threads.signal = std::move(*started);
    links.stun_answers = std::move(stun_producer);
    links.joins = std::move(join_consumer);
    links.signal = &signal_parker;
  }

  auto control = seams.spawn("control", [&, shared, control_port,
                                         l = std::make_shared<ControlLinks>(std::move(links))]() mutable {
    HostResult result = run_control(*control_port, keys, shared, std::move(*l), clock);
    finish_main_thread(*shared, threads.control_result, std::move(result));
  });
  if (!control) return spawn_failed(control.error());
  threads.control = std::move(*control);

  // join_main blocks until all three main threads have ended; the side threads are stopped only
  // after that.
  threads.join_main();
  threads.join_side(cancel, signal_parker);

  // Written after every join, so no thread is still stamping the trace while it is read.
  if (options.trace) {
    const std::filesystem::path path(std::u8string(options.trace->begin(), options.trace->end()));  // UTF-8 text
    if (auto rows = write_host_trace_csv(*shared->trace, path))
      GLW_INFO("wrote {} frames of trace to {}", *rows, *options.trace);
    else
      GLW_WARN("writing the trace to {}: {}", *options.trace, rows.error().text);
  }

  // Reports the first failure in the order capture_encode, control, sender; the later ones were
  // already logged by finish_main_thread.
  for (HostResult* result : {&threads.capture_result, &threads.control_result, &threads.sender_result})
    if (!*result) return std::unexpected(result->error());
  return {};
}

}  // namespace glw
