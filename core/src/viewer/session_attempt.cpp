/*
 * Runs one attempt to watch a target through the seams in SessionSeams. open_gpu opens the decoder
 * once and keeps it with its limits; then the link is opened directly or by joining a room, a join
 * record is built, find locates the host, the host's config is checked against HEVC-only caps, and
 * the watch takes the link. Each failure becomes an AttemptEnd carrying the error, while a raised
 * stop returns an empty AttemptEnd so the session loop decides. decoder_ and limits_ persist
 * across attempts, and run_session hands this class to the loop as its attempt runner.
 */
#include "viewer/session_attempt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "texts/texts.hpp"

namespace glw {
namespace {

// Clamps a side that came out negative to 0 instead of letting it wrap to a huge unsigned value;
// e.g. right 100 and left 300 give -200, which is logged as 0.
std::uint32_t non_negative(std::int32_t v) { return v < 0 ? 0 : static_cast<std::uint32_t>(v); }

// An AttemptEnd holding only the error: watched and host_ended stay false, so the loop logs it
// once and picks the page from the error's kind.
AttemptEnd failed(ViewerError error) {
  AttemptEnd end;
  end.error = std::move(error);
  return end;
}

}  // namespace

DecodeCaps hevc_decode_caps(JoinLimits limits) {
  DecodeCaps caps;
  // Slot 1 of codecs takes the decoder's limits, each clamped to 0xFFFF so it fits a uint16_t;
  // e.g. a max_width of 70000 becomes 65535, while 3840 stays 3840.
  caps.codecs[1] = {static_cast<std::uint16_t>(std::min<std::uint32_t>(limits.max_width, 0xFFFF)),
                    static_cast<std::uint16_t>(std::min<std::uint32_t>(limits.max_height, 0xFFFF))};
  caps.format_mask = 0x02;  // HEVC 4:2:0 8-bit
  return caps;
}

SessionAttempts::SessionAttempts(ViewerShared& shared, OutputInfo output, const ViewerOptions& options,
                                 SessionSeams seams)
    : shared_(shared), output_(std::move(output)), options_(options), seams_(std::move(seams)) {}

// Opens the decoder on the first call only: once decoder_ is set, later attempts return nothing at
// once and reuse it with the limits_ saved below. Returns the error to fail with, or nothing when
// a decoder is ready.
std::optional<ViewerError> SessionAttempts::open_gpu() {
  if (decoder_) return std::nullopt;
  // When the seams demand it, any vendor id other than 0x10DE fails with a not_nvidia device error
  // before any decoder is opened.
  if (seams_.needs_nvidia && output_.vendor_id != 0x10DE) {
    return ViewerError::from_device(DeviceError::not_nvidia(output_.adapter_description, output_.index, output_.vendor_id));
  }
  const std::uint32_t width = non_negative(output_.rect.right - output_.rect.left);
  const std::uint32_t height = non_negative(output_.rect.bottom - output_.rect.top);
  emit_log(seams_.log, LogLevel::Info,
           fmt::format("showing on monitor {} ({}, {}x{}) of {}", output_.index, output_.gdi_name, width, height,
                       output_.adapter_description));
  auto opened = seams_.open_decoder(output_);
  if (!opened) return ViewerError::from_gpu(std::move(opened.error()));
  const DecoderCaps caps = (*opened)->caps();
  // decoder_ stays empty on this path, so the next attempt tries to open the decoder again.
  if (!caps.supported) return ViewerError::cannot_decode(UNSUPPORTED_CODEC);
  emit_log(seams_.log, LogLevel::Info,
           fmt::format("{} decodes HEVC 4:2:0 8-bit up to {}x{}", seams_.needs_nvidia ? "NVDEC" : "the decoder",
                       caps.max_width, caps.max_height));
  // These limits feed every later attempt's join record and decode check.
  limits_ = {caps.max_width, caps.max_height};
  decoder_ = std::move(*opened);
  return std::nullopt;
}

ViewerError SessionAttempts::refuse_stream(LinkPort& link, UnsupportedDetail detail) {
  // The link stays open here; it is dropped when the attempt returns with this error.
  say_bye_twice(link, Bye{BYE_UNSUPPORTED, detail});
  return ViewerError::cannot_decode(detail);
}

AttemptEnd SessionAttempts::operator()(const Invite& target, std::uint32_t bitrate_cap_kbps) {
  if (auto gpu = open_gpu()) {
    // Whatever went wrong while opening the GPU, a missing HEVC decoder included, the page is
    // the one that asks for an NVIDIA GPU.
    AttemptEnd end = failed(std::move(*gpu));
    // gpu_open_failed makes page_after_attempt show the NVIDIA page whatever the error's kind.
    end.gpu_open_failed = true;
    return end;
  }
  const RoomKeys keys = derive_room_keys(target.token);

  std::unique_ptr<LinkPort> link;
  JoinCandidates candidates;
  if (target.direct) {
    auto opened = seams_.open_direct(*target.direct, keys);
    if (!opened) return failed(std::move(opened.error()));
    link = std::move(*opened);
    candidates = direct_join_candidates(*target.direct);
  } else {
    const JoinStop stop{&shared_.stop, shared_.process_stop};
    auto joined = seams_.join_room(keys, stop);
    // Raises the stop flag for a Cancel or Leave that was queued during the join; a raised stop
    // then wins over the join's result, a successful join included, and the attempt ends empty.
    raise_stop_for_queued_commands(shared_);
    if (stop.raised()) return {};  // cancelled: the loop decides
    if (!joined) return failed(std::move(joined.error()));
    link = std::move(joined->link);
    candidates = std::move(joined->candidates);
  }

  // Widened to 64 bits before subtracting, so the size handed to the join record cannot overflow;
  // unlike the values logged in open_gpu, it is not clamped and may be negative.
  const std::int64_t monitor_width = std::int64_t{output_.rect.right} - output_.rect.left;
  const std::int64_t monitor_height = std::int64_t{output_.rect.bottom} - output_.rect.top;
  auto join = seams_.join_record(target.token, limits_, monitor_width, monitor_height, bitrate_cap_kbps);
  if (!join) return failed(std::move(join.error()));

  // find watches shared_.stop itself; FindCancelled ends the attempt empty, just as a stop during
  // the join does.
  FindResult found = seams_.find(*link, *join, candidates, shared_.stop);
  if (std::holds_alternative<FindCancelled>(found)) return {};
  if (auto* error = std::get_if<ViewerError>(&found)) return failed(std::move(*error));
  const FindAdmitted admitted = std::get<FindAdmitted>(std::move(found));
  const Config& config = admitted.config;

  const DecodeCaps caps = hevc_decode_caps(limits_);
  const DecodeCheck check =
      check_decode_caps(caps, config.codec, config.chroma, config.bit_depth, config.max_width, config.max_height);
  // An undecodable stream is refused to the host and ends the attempt with a cannot_decode error
  // that carries the check's detail.
  if (check.unsupported) return failed(refuse_stream(*link, check.detail));
  const SocketAddr host = canonical_addr(admitted.from);
  emit_log(seams_.log, LogLevel::Info,
           fmt::format("joined {}: {}x{} at {}.{:02} fps, {} kbps", host, config.width, config.height,
                       config.frame_rate_centi / 100, config.frame_rate_centi % 100, config.bitrate_kbps));

  WatchIo io;
  io.shared = &shared_;
  // The link moves into the WatchIo, so the watch owns it from here on; the decoder is only lent
  // as a raw pointer and stays owned by decoder_.
  io.link = std::move(link);
  io.join = *join;
  io.config = config;
  io.caps = caps;
  io.limits = limits_;
  io.decoder = decoder_.get();
  io.drop_ppm = options_.drop_ppm;
  io.trace = options_.trace;
  return seams_.watch(std::move(io));
}

void run_session(const std::shared_ptr<ViewerShared>& shared, const OutputInfo& output, const ViewerOptions& options,
                 SessionSeams seams) {
  // The clock is taken before seams moves into attempts; attempts lives on this stack frame for
  // the loop's whole run, which the capturing lambda relies on.
  Clock& clock = *seams.clock;
  SessionAttempts attempts(*shared, output, options, std::move(seams));
  SessionHooks hooks;
  hooks.log_error = [](const ViewerError& error) { GLW_ERROR("{}", fmt_viewer_error(error)); };
  run_session_loop(*shared, clock, options.target, options.max_bitrate_kbps,
                   [&](const Invite& target, std::uint32_t cap) { return attempts(target, cap); }, hooks);
}

}  // namespace glw
