#pragma once
// One attempt to watch a target: the decoder opened once for all attempts, the link (direct,
// or joined through the rendezvous service), finding the host, the decode check, and the watch
// handed to a launcher. Every outside step is a seam, so attempts run on fakes in tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/args.hpp"
#include "crypto/keys.hpp"
#include "platform/clock.hpp"
#include "platform/outputs.hpp"
#include "platform/video_decoder.hpp"
#include "viewer/find_host.hpp"
#include "viewer/records.hpp"
#include "viewer/session_loop.hpp"

namespace glw {

// The wait between the two Byes that refuse an undecodable stream.
inline constexpr std::uint64_t REFUSAL_BYE_GAP_US = BYE_GAP_US;

// The DecodeCaps a decoder of these limits offers: HEVC 4:2:0 8-bit only.
DecodeCaps hevc_decode_caps(JoinLimits limits);

// What a watch is handed; the launcher owns the link from here on.
struct WatchIo {
  ViewerShared* shared = nullptr;
  std::unique_ptr<LinkPort> link;
  Hello join;
  Config config;
  DecodeCaps caps;
  JoinLimits limits;
  DecoderSession* decoder = nullptr;
  std::uint32_t drop_ppm = 0;
  std::optional<std::string> trace;
};

// A room joined through the service: the link (socket bound, no peer yet) and the host's
// candidate addresses from its offer.
struct RoomLink {
  std::unique_ptr<LinkPort> link;
  JoinCandidates candidates;
};

// What ends a join through the service early: the session's stop flag (Cancel, Leave) or the
// process stop flag, whichever rises first.
struct JoinStop {
  const std::atomic<std::uint8_t>* stop = nullptr;
  const std::atomic<std::uint8_t>* process_stop = nullptr;
  bool raised() const {
    return (stop != nullptr && stop->load(std::memory_order_acquire) != 0) ||
           (process_stop != nullptr && process_stop->load(std::memory_order_acquire) != 0);
  }
};

struct SessionSeams {
  std::function<std::expected<std::unique_ptr<DecoderSession>, GpuError>(const OutputInfo&)> open_decoder;
  // Windows decodes through NVDEC: the monitor's adapter must be NVIDIA.
  bool needs_nvidia = false;
  // A link to a direct address: a socket of its family, connected to it.
  std::function<std::expected<std::unique_ptr<LinkPort>, ViewerError>(const SocketAddr&, const RoomKeys&)> open_direct;
  // A room: the link and the host's offer; a raised stop cancels the service's requests.
  std::function<std::expected<RoomLink, ViewerError>(const RoomKeys&, const JoinStop&)> join_room;
  std::function<std::expected<Hello, ViewerError>(const ShareToken&, JoinLimits, std::int64_t, std::int64_t,
                                                  std::uint32_t)>
      join_record;
  std::function<FindResult(LinkPort&, const Hello&, const JoinCandidates&, const std::atomic<std::uint8_t>&)> find;
  // Runs the watch until it ends and reports how (watched is set by the launcher).
  std::function<AttemptEnd(WatchIo)> watch;
  Clock* clock = &system_clock();
  LogHook log;
};

// The real seams: the system's decoder, UDP sockets, the rendezvous service, the watch threads.
SessionSeams system_session_seams();

class SessionAttempts {
 public:
  SessionAttempts(ViewerShared& shared, OutputInfo output, const ViewerOptions& options, SessionSeams seams);
  AttemptEnd operator()(const Invite& target, std::uint32_t bitrate_cap_kbps);

 private:
  std::optional<ViewerError> open_gpu();
  // The Bye twice, 10 ms apart, then the error.
  ViewerError refuse_stream(LinkPort& link, UnsupportedDetail detail);

  ViewerShared& shared_;
  OutputInfo output_;
  ViewerOptions options_;
  SessionSeams seams_;
  std::unique_ptr<DecoderSession> decoder_;
  JoinLimits limits_;
};

// The viewer's session on the calling thread until it ends (run_viewer's session entry).
void run_session(const std::shared_ptr<ViewerShared>& shared, const OutputInfo& output, const ViewerOptions& options,
                 SessionSeams seams);

}  // namespace glw
