#pragma once
// One share from start to end: draws the token, binds the socket, publishes the invite, builds
// what the threads share, starts them, joins them, writes the trace and returns the first error.
// Everything outside (clock, randomness, adapters, thread start, the capture/encode body and the
// threads that come later) arrives through HostSeams, so tests run a whole share on loopback.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/args.hpp"
#include "app/ring.hpp"
#include "crypto/keys.hpp"
#include "host/control.hpp"
#include "host/host_error.hpp"
#include "host/host_io.hpp"
#include "host/host_shared.hpp"
#include "host/parker.hpp"
#include "host/sender.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/cancel.hpp"
#include "platform/tcp_listener.hpp"

namespace glw {

inline constexpr std::size_t HOST_SOCKET_BUFFER = 4'194'304;
inline constexpr std::size_t SEND_BUFFER_COUNT = 4;

// What the capture_encode thread is given.
struct CaptureEncodeIo {
  std::shared_ptr<HostShared> shared;
  std::size_t monitor = 0;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> bitrate_kbps;  // none: computed from size and rate
  RingConsumer<SendBuffer> free_buffers;
  RingProducer<PacketizedFrame> frames;
  Parker* sender = nullptr;  // unpark after each push
  Clock* clock = nullptr;
};

// What the audio_capture thread is given.
struct AudioCaptureIo {
  std::shared_ptr<HostShared> shared;
  std::optional<std::string> exclude;  // a program whose sound is left out
  RingProducer<AudioPacket> audio;
  Parker* sender = nullptr;  // unpark after each push
  Clock* clock = nullptr;
};

// What the signal thread is given (shares through the rendezvous service, no --bind).
struct SignalIo {
  std::shared_ptr<HostShared> shared;
  std::shared_ptr<UdpSocket> socket;  // for STUN requests from the host's own port
  RoomKeys keys;
  RingConsumer<StunAnswer> stun_answers;
  RingProducer<WorkerJoin> joins;
  CancelHandle cancel;  // cancelled when the share ends, to cut a long poll short
  Parker* parker = nullptr;  // the thread parks here; control unparks it after each STUN answer
  Clock* clock = nullptr;
};

// What the http thread is given: the landing page's listener, already bound.
struct HttpIo {
  std::shared_ptr<HostShared> shared;
  SocketAddr address;  // the direct address; the TCP port is the UDP socket's
  TcpListener listener;
};

struct HostSeams {
  Clock* clock = &system_clock();
  RandomSource* random = &system_random();
  std::function<std::optional<IpAddr>()> invite_ipv4;             // default: the adapters' pick
  // Starts a named thread; a failure to start is an error value, never an exception.
  std::function<IoResult<std::thread>(std::string_view name, std::function<void()> body)> spawn;
  // The capture_encode body. Required.
  std::function<HostResult(CaptureEncodeIo)> capture_encode;
  // The side threads: each is left out while empty. A side thread's failure is logged and
  // ends only that thread.
  std::function<HostResult(AudioCaptureIo)> audio_capture;
  std::function<HostResult(SignalIo)> signal;
  std::function<HostResult(HttpIo)> http;
  // Binds the landing page's listener on the direct address (default: listen_tcp).
  std::function<IoResult<TcpListener>(const SocketAddr&)> listen_landing;
  // Where the full invite link is shown (the console); the log file only gets it without the token.
  std::function<void(std::string_view line)> console;
};

// The seams of a real share (capture_encode still to be set by the caller).
HostSeams default_host_seams();

// The invite's display with its token replaced by "<token>", for the log.
std::string redacted_invite(const Invite& invite);

HostResult run_host(const HostOptions& options, std::atomic<std::uint8_t>& stop, std::shared_ptr<HostState> state,
                    const HostSeams& seams);

}  // namespace glw
